// The failure routine: a check that good data never fails. Back to text mode, the report on
// standard error, and an abnormal end with status 255.
#pragma once
#include <source_location>

[[noreturn]] void FailCheck(const char* expr, const char* unit, int line);

inline void Check(bool ok, const char* expr, const char* unit,
                  std::source_location where = std::source_location::current()) {
  if (!ok) FailCheck(expr, unit, static_cast<int>(where.line()));
}
