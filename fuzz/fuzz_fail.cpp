// The failure routine of the fuzz targets, in place of the one in unit support: a failed check
// aborts, so that libFuzzer keeps the input that caused it (an exit would pass unnoticed).
#include <cstdio>
#include <cstdlib>

#include "screen/fail.h"

void FailCheck(const char* expr, const char* unit, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, unit, line);
  std::abort();
}
