// The compiled part of Boost.URL, built into the program like Boost.JSON's
// (boost_json.cc), so it needs no Boost library at run time.
#include <boost/url/src.hpp>
