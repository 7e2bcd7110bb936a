// make install: the programs and their manual pages, and pages that name every option.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testkit/process.h"

namespace {
// The long options a program's --help lists: "--" and a lower-case letter, then letters, digits
// and minus signs.
std::set<std::string> LongOptions(const std::string& program, const std::vector<std::string>& args) {
  const ProcessResult help = RunProgram(program, args);
  // A non-fatal EXPECT is needed here, since ASSERT only compiles in functions returning void; a
  // failed run still yields whatever options its output held.
  EXPECT_EQ(help.status, 0) << program;
  const auto part = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  std::set<std::string> names;
  for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
    // Skips two minus signs at the very end of the text or followed by a space, a capital or a
    // third minus, so rules and placeholders give no names.
    if (at + 2 >= help.out.size() || help.out[at + 2] < 'a' || help.out[at + 2] > 'z') continue;
    size_t end = at + 2;
    while (end < help.out.size() && part(help.out[end])) ++end;
    // The name ends at the first character outside the set, so "--delay=-5" gives "--delay"; an
    // option listed twice is kept once.
    names.insert(help.out.substr(at, end - at));
  }
  return names;
}

// An option as a manual page writes it, every minus escaped.
std::string InRoff(const std::string& option) {
  std::string roff;
  // "--no-counter" becomes "\-\-no\-counter", the form the page's source is searched for.
  for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  return roff;
}
}  // namespace

TEST(Install, ProgramsAndManualPagesGoBelowDestdirAndPrefix) {
  TempDir dir;
  const std::string build = std::filesystem::path(TQM_BIN_DIR).parent_path().string();
  // The shell sets DESTDIR for this one command. CMake puts it before the prefix, so files land in
  // the temporary directory's opt/tqm and not in the real /opt.
  const ProcessResult r =
      RunProgram("/bin/sh", {"-c", "DESTDIR='" + dir.path + "' cmake --install '" + build + "' --prefix /opt/tqm"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> installed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path))
    if (entry.is_regular_file()) installed.insert(std::filesystem::relative(entry.path(), dir.path).string());
  // Comparing whole sets fails on an extra file as well as a missing one, and does not depend on
  // the order the directory walk yields.
  EXPECT_EQ(installed, (std::set<std::string>{"opt/tqm/bin/tqm", "opt/tqm/bin/tqm-play", "opt/tqm/bin/tqmshow", "opt/tqm/share/man/man1/tqm.1",
                                              "opt/tqm/share/man/man1/tqm-play.1",
                                              "opt/tqm/share/man/man1/tqmshow.1"}));
  const ProcessResult version = RunProgram(dir / "opt/tqm/bin/tqm", {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("tqm ", 0), 0u);
  // tqm play finds its player beside the installed tqm.
  const ProcessResult play = RunProgram(dir / "opt/tqm/bin/tqm", {"play", "--version"});
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(play.out.rfind("tqm play ", 0), 0u) << play.out;
}

TEST(Install, ManualPagesNameEveryOption) {
  struct Page {
    std::string page;
    std::string program;
    // Argument lists, each run once; the page must name the options of all these runs together.
    std::vector<std::vector<std::string>> helps;
  };
  for (const Page& p : {Page{"tqm.1", "tqm", {{"--help"}, {"info", "--help"}, {"export", "--help"}, {"encode", "--help"}, {"play", "--help"}}},
                        Page{"tqm-play.1", "tqm-play", {{"--help"}}}, Page{"tqmshow.1", "tqmshow", {{"--help"}}}}) {
    const std::string text = ReadFileText(std::string(TQM_SOURCE_DIR) + "/man/" + p.page);
    // Stops at an empty page, which would otherwise report each option as missing.
    ASSERT_FALSE(text.empty()) << p.page;
    for (const std::vector<std::string>& args : p.helps)
      for (const std::string& option : LongOptions(p.program, args))
        EXPECT_NE(text.find(InRoff(option)), std::string::npos) << p.page << " does not name " << option;
  }
}
