// The viewer in a window sleeps while it waits: the delay between frames, the hold wait at the
// end of a file and a pause cost it next to no processor time.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "tests/viewer_fixture.h"
// Last: the X headers' macros would clash with the headers above.
#include "tests/viewer_window.h"

using namespace std::chrono_literals;

namespace {
// User and system time of a process so far, in seconds.
double ProcessorSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command name, which stands in parentheses and may hold anything: the
  // state, then ten more, then user and system time in clock ticks.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processor time the viewer takes over two seconds of waiting.
double TwoSecondsCost(const Child& viewer) {
  const double before = ProcessorSeconds(viewer.pid);
  std::this_thread::sleep_for(2s);
  return ProcessorSeconds(viewer.pid) - before;
}

// A process that sleeps on events wakes a few times a second; one that polls in a loop takes
// the whole two seconds.
constexpr double kNextToNothing = 0.1;

class ViewerIdle : public ViewerWindow {};
}  // namespace

TEST_F(ViewerIdle, DelayHoldWaitAndPauseCostNextToNoProcessorTime) {
  tree.Write("seq", "a.tqm", ViewerSequence(3));
  Child viewer;
  const Window window = StartWindow(viewer, {"seq"});
  ASSERT_NE(window, 0u) << ReadText(tree.File("err.txt"));

  // Three frames 900 ms apart, the start-up delay, then the hold wait at the end of the file.
  EXPECT_LT(TwoSecondsCost(viewer), kNextToNothing) << "during the delays between frames";
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(TwoSecondsCost(viewer), kNextToNothing) << "during the hold wait";

  // A key ends the hold and the file plays again; P pauses it at the next frame.
  Key(window, "space");
  std::this_thread::sleep_for(300ms);
  Key(window, "p");
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(TwoSecondsCost(viewer), kNextToNothing) << "during the pause";
  EXPECT_EQ(viewer.Wait(100ms), -1);  // still paused, not ended

  Close(window);
  EXPECT_EQ(viewer.Wait(5s), 1) << ReadText(tree.File("err.txt"));
  ExpectNoSanitizerReport();
}
