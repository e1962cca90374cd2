// Forced into the shared core tests that use a few POSIX calls, when they
// are built for Windows: the C runtime has them under other signatures.
#ifndef CORVANE_TESTS_WINDOWS_POSIX_SHIM_WINDOWS_H_
#define CORVANE_TESTS_WINDOWS_POSIX_SHIM_WINDOWS_H_

#ifdef __cplusplus
#include <direct.h>
#include <io.h>

// POSIX mkdir takes a mode; Windows folders get their ACLs from the parent.
inline int mkdir(const char* path, int /*mode*/) { return ::_mkdir(path); }
#endif

#endif  // CORVANE_TESTS_WINDOWS_POSIX_SHIM_WINDOWS_H_
