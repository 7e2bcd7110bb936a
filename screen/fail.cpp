/*
 * Restores the text screen before printing the report, then leaves through _Exit, which runs no
 * destructors or exit handlers.
 */
#include "screen/fail.h"

#include <cstdio>
#include <cstdlib>

#include "screen/support.h"

void FailCheck(const char* expr, const char* unit, int line) {
  SetVideoMode(3);
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, unit, line);
  std::fprintf(stderr, "ABNORMAL TERMINATION\n");
  std::fflush(stderr);
  std::_Exit(255);
}
