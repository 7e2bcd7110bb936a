// The command lines of our programs, through CLI11: "--name value", "--name=value", "-oFILE",
// -h/--help and --version everywhere; a usage error is one line on standard error,
// "PROGRAM: what is wrong (see PROGRAM --help)", and exit status 2.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

inline constexpr int kExitUsageError = 2;

// The version every program reports, from the project's own.
const char* ProgramVersion();

// A parser for a program as the user types it ("tqm encode"): -h/--help and --version.
void CliSetUp(CLI::App& app);
// Parses the arguments after the program's name. Answers -1 when the program is to go on;
// otherwise the status to end with: 0 after --help (written to standard output) or --version,
// kExitUsageError after a usage error (its line written to standard error).
int CliParse(CLI::App& app, int argc, const char* const* argv);
// A usage error that the program finds after parsing, reported the same way; answers
// kExitUsageError.
int CliUsageError(const CLI::App& app, const std::string& what);

// Checks that a value is a whole number from lo to hi. The message names what is expected:
// CliWholeNumber("a quality", 0, 100) refuses "101" with "a quality from 0 to 100, not '101'".
CLI::Validator CliWholeNumber(const std::string& what, int64_t lo, int64_t hi, const std::string& unit = "");
