// The failure routine of the fuzz targets, in place of the one in unit support: a failed check
// aborts, so that libFuzzer keeps the input that caused it (an exit would pass unnoticed), except
// the one that a cell of a kind above 7 is meant to end the programs with.
#include <cstdio>
#include <cstdlib>

#include <string_view>

#include "fuzz/fuzz_common.h"
#include "screen/fail.h"

void FailCheck(const char* expr, const char* unit, int line) {
  // A cell of a kind above 7 is how a damaged header ends the programs: an answer, not a finding.
  if (std::string_view(expr) == "0" && std::string_view(unit) == "DEPACK") throw KindAboveSeven{};
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, unit, line);
  std::abort();
}
