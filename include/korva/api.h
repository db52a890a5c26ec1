#pragma once
// What the library exports. Everything else in it is hidden, so that a shared
// build offers the public API alone. On Windows a DLL exports what is marked
// for export and its users import it: KORVA_SHARED says the library is a DLL
// (its CMake package and korva.pc set it), KORVA_BUILDING_LIBRARY that this is
// the library's own build.

#if defined(_WIN32)
#if defined(KORVA_SHARED) && defined(KORVA_BUILDING_LIBRARY)
#define KORVA_API __declspec(dllexport)
#elif defined(KORVA_SHARED)
#define KORVA_API __declspec(dllimport)
#else
#define KORVA_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KORVA_API __attribute__((visibility("default")))
#else
#define KORVA_API
#endif
