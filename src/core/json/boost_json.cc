// The compiled part of Boost.JSON, built into the program so it needs no
// Boost library at run time (the Windows build links nothing but the OS).
#include <boost/json/src.hpp>
