// The assertions of KX_ASSERT_PARAMETER and KX_ASSERT_STATE (the same
// exceptions, texts and locations) for the generator's per-event code: the
// exception is made and thrown out of line, so that a small function that
// checks stays small enough to be inlined where the flush calls it.
#pragma once

#include <cstdint>

#include "platform/exception.hpp"

// Throws IInvalidParameter (or IInvalidRequest when `state`) with the
// assertion text of the expression, located where the check stands.
[[noreturn]] [[gnu::cold]] void tgAssertionFailed(bool state, const char* expression, const char* file,
                                                  const char* function, uint32_t line);

#define TG_ASSERT_PARAMETER(expr)                                                     \
    do {                                                                              \
        if (!(expr)) [[unlikely]]                                                     \
            tgAssertionFailed(false, #expr, __FILE__, __PRETTY_FUNCTION__, __LINE__); \
    } while (0)

#define TG_ASSERT_STATE(expr)                                                        \
    do {                                                                             \
        if (!(expr)) [[unlikely]]                                                    \
            tgAssertionFailed(true, #expr, __FILE__, __PRETTY_FUNCTION__, __LINE__); \
    } while (0)
