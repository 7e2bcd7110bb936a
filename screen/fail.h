// The failure routine: a check that good data never fails. Back to text mode, the report on
// standard error, and an abnormal end with status 255.
#pragma once

[[noreturn]] void FailCheck(const char* expr, const char* unit, int line);

// The line is the caller's: __builtin_LINE() in a default argument is evaluated at the call site
// (clang 14, which builds the fuzz targets, has no std::source_location).
inline void Check(bool ok, const char* expr, const char* unit, int line = __builtin_LINE()) {
  if (!ok) FailCheck(expr, unit, line);
}
