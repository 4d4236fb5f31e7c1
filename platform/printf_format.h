// Marks a printf-like function for the compiler's format checks, with the formats the C library
// in use understands (C99's, %zu included, on both systems).
#pragma once

#if defined(__MINGW32__)
#define TOVARRA_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define TOVARRA_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define TOVARRA_PRINTF_FORMAT(formatIndex, firstArgument)
#endif
