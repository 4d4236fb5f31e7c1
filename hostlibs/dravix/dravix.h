// The host suite's trace facility. Its exports are plain C, callable from any compiler.
#pragma once

#if defined(_WIN32)
#if defined(DRAVIX_BUILD)
#define DRAVIX_API extern "C" __declspec(dllexport)
#else
#define DRAVIX_API extern "C" __declspec(dllimport)
#endif
#else
#define DRAVIX_API extern "C" __attribute__((visibility("default")))
#endif

// Whether trace lines are wanted at all; callers ask before they format anything.
DRAVIX_API bool DX_IsTraceEnabled();
// Writes one printf-style trace text as one whole line (a line feed is added when it lacks one);
// does nothing while tracing is off.
DRAVIX_API void DX_TRACE(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
