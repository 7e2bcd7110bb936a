// The viewer in a window sleeps while it waits: the delay between frames, the hold wait at the
// end of a file and a pause wake it a few times a second and leave it off the processor.
//
// Processor time is no fit measure on a loaded machine, where the same work costs more; two
// figures that load does not change are taken instead: how often the main thread went to sleep
// of its own accord (its wake-ups), and how long the threads were runnable at all, on a processor
// or queued for one. A loop that polls with short sleeps wakes hundreds of times a second; one
// that spins never sleeps and is runnable the whole time, however busy the machine.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/viewer_fixture.h"
// Last: the X headers' macros would clash with the headers above.
#include "tests/viewer_window.h"

using namespace std::chrono_literals;

namespace {
struct Activity {
  bool fRead = false;
  long wakeUps = 0;       // voluntary context switches of the main thread
  double dRunnable = 0;   // seconds on a processor or waiting for one
};

Activity ReadActivity(pid_t pid) {
  Activity a;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return a;
  a.fRead = true;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::ifstream sched(task + "/schedstat");
    double onCpu = 0;
    double queued = 0;
    if (!(sched >> onCpu >> queued)) a.fRead = false;
    a.dRunnable += (onCpu + queued) * 1e-9;
    // The viewer's own loop runs on the main thread; the renderer's helper threads wake once
    // for each picture drawn.
    if (std::to_string(pid) != entry->d_name) continue;
    std::ifstream status(task + "/status");
    bool found = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        a.wakeUps = std::stol(line.substr(line.find(':') + 1));
        found = true;
      }
    }
    if (!found) a.fRead = false;
  }
  closedir(dir);
  return a;
}

constexpr auto kSpan = 2s;
// A wait wakes at least every half second to look at the window; drawing the few frames of the
// first span adds some more. A polling loop would be far above either bound.
constexpr long kMostWakeUps = 60;
constexpr double kMostRunnable = 1.0;  // of the two seconds

void ExpectIdleOverSpan(const Child& viewer, const char* what) {
  const Activity before = ReadActivity(viewer.pid);
  std::this_thread::sleep_for(kSpan);
  const Activity after = ReadActivity(viewer.pid);
  ASSERT_TRUE(before.fRead && after.fRead) << "no scheduler figures in /proc for the viewer";
  EXPECT_LE(after.wakeUps - before.wakeUps, kMostWakeUps) << what;
  EXPECT_LT(after.dRunnable - before.dRunnable, kMostRunnable) << what;
}

class ViewerIdle : public ViewerWindow {};
}  // namespace

TEST_F(ViewerIdle, DelayHoldWaitAndPauseSleepTheViewer) {
  tree.Write("seq", "a.tqm", ViewerSequence(3));
  Child viewer;
  const Window window = StartWindow(viewer, {"seq"});
  ASSERT_NE(window, 0u) << ReadText(tree.File("err.txt"));

  // Three frames 900 ms apart, the start-up delay, then the hold wait at the end of the file.
  ExpectIdleOverSpan(viewer, "during the delays between frames");
  std::this_thread::sleep_for(1500ms);
  ExpectIdleOverSpan(viewer, "during the hold wait");

  // A key ends the hold and the file plays again; P pauses it at the next frame.
  Key(window, "space");
  std::this_thread::sleep_for(300ms);
  Key(window, "p");
  std::this_thread::sleep_for(1500ms);
  ExpectIdleOverSpan(viewer, "during the pause");
  EXPECT_EQ(viewer.Wait(100ms), -1);  // still paused, not ended

  Close(window);
  EXPECT_EQ(viewer.Wait(5s), 1) << ReadText(tree.File("err.txt"));
  ExpectNoSanitizerReport();
}
