#pragma once
// The Win32 API as every Windows file of the platform layer includes it: the
// Windows 7 API, without the rarely used parts and the min/max macros.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
