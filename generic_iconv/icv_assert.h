// SPDX-License-Identifier: MIT
// Internal consistency checks.  They stay on in every build type: a broken
// invariant aborts through the C library's assertion routine, which reports
// the condition, the file, the line and the function named here.
#pragma once

#if defined(__GLIBC__) || defined(__linux__)
// Declared here because <assert.h> hides it when NDEBUG is defined.
extern "C" void __assert_fail(const char *assertion, const char *file, unsigned int line,
                              const char *function) noexcept __attribute__((__noreturn__));
#define ICV_ASSERT(cond, func) ((cond) ? (void)0 : __assert_fail(#cond, __FILE__, __LINE__, func))
#else
#include <stdio.h>
#include <stdlib.h>
#define ICV_ASSERT(cond, func)                                                                     \
  ((cond)                                                                                          \
       ? (void)0                                                                                   \
       : (fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, func, #cond), \
          abort()))
#endif
