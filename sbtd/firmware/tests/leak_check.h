// Whether memory has leaked so far in this test program, as the leak
// sanitizer sees it: memory no pointer reaches any more.  Always false in
// a build without the sanitizer (the big-endian one), where the test still
// runs its paths.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SB_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SB_LEAK_CHECK 1
#endif
#endif

#ifdef SB_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace leakcheck {

inline bool leaked()
{
#ifdef SB_LEAK_CHECK
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

}  // namespace leakcheck
