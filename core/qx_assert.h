// QX_ASSERT(condition): an invariant that must hold where it is written, so a
// fault is caught where it starts instead of where it finally crashes.
//
// Active in the sanitizer and fuzz builds (QX_SANITIZE, set by both), or when
// QX_ASSERTS is defined: a broken invariant prints the file, line and
// condition on stderr and aborts. Compiled out otherwise: the condition is
// not evaluated (it must have no effect the program relies on), only checked
// by the compiler. Invariants only: bad input (bytecode, files, packets) is
// reported as an error, never asserted on.
#pragma once

#if defined(QX_SANITIZE) || defined(QX_ASSERTS)

#include <cstdio>
#include <cstdlib>

inline constexpr bool kQxAssertsOn = true;

[[noreturn, gnu::cold, gnu::noinline]] inline void qxAssertFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

#define QX_ASSERT(condition) ((condition) ? (void)0 : qxAssertFailed(#condition, __FILE__, __LINE__))

#else

inline constexpr bool kQxAssertsOn = false;

#define QX_ASSERT(condition) ((void)sizeof(!(condition)))

#endif
