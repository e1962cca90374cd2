// windows.h as every file of the Windows platform layer takes it: without
// the min/max macros (they break std::min) and without the rarely used parts.
#ifndef CORVANE_PLATFORM_WINDOWS_WINDOWS_H_H_
#define CORVANE_PLATFORM_WINDOWS_WINDOWS_H_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif  // CORVANE_PLATFORM_WINDOWS_WINDOWS_H_H_
