#pragma once
// What the library exports. Everything else in it is hidden, so that a shared
// build offers the public API alone.

#if defined(_WIN32)
#define KORVA_API
#elif defined(__GNUC__) || defined(__clang__)
#define KORVA_API __attribute__((visibility("default")))
#else
#define KORVA_API
#endif
