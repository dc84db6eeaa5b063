#pragma once

// A fuzz target's verdict on a wrong result: say what was wrong, then abort
// so that libFuzzer keeps the input that showed it.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn, gnu::format(printf, 1, 2)]] inline void fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}
