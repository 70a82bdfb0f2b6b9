// Invariant checks. QX_ASSERT(condition) is active in the sanitizer and fuzz
// builds (QX_SANITIZE defined): a condition that does not hold prints where
// and aborts, so a fault is caught where it starts. Elsewhere it compiles to
// nothing and its condition is not evaluated.
#pragma once

#if defined(QX_SANITIZE)
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void qxAssertFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::abort();
}
#define QX_ASSERT(condition) ((condition) ? (void)0 : qxAssertFailed(#condition, __FILE__, __LINE__))
#else
#define QX_ASSERT(condition) ((void)0)
#endif
