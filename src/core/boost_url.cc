// The compiled part of Boost.URL, built into the program like Boost.JSON's
// (boost_json.cc), so it needs no Boost library at run time.
//
// Boost 1.81's url_base.ipp includes <iostream> and uses nothing of it. With
// libstdc++ before GCC 13 that header puts a static ios_base::Init in each
// file that includes it, which makes the standard streams and the classic
// locale at start-up: the program would carry, and touch, libstdc++'s
// locale facets and stream code, about 0.4 MiB of it resident. The header's
// own guard, defined first, keeps it out (should Boost.URL ever use a
// standard stream, this file no longer compiles).
#include <version>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#endif
#include <boost/url/src.hpp>
