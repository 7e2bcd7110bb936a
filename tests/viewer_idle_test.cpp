// The viewer in a window sleeps while it waits: the delay between frames, the hold wait at the
// end of a file and a pause wake it a few times a second and leave it off the processor.
//
// Processor time is no fit measure on a loaded machine, where the same work costs more. Two
// figures that tell a waiting loop from a busy one whatever the load are taken instead: how often
// the main thread went to sleep of its own accord (its wake-ups), and how long the threads were
// runnable at all, on a processor or queued for one. A loop that polls with short sleeps wakes
// hundreds of times a second; one that spins never sleeps and is runnable the whole time.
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
// A wait wakes at least every half second to look at the window: 4 times in a span. Drawing a
// frame adds waits on the renderer's threads, more of them on a busy machine (up to about 80 in
// a span with three frames, seen with twice as many tests as cores beside other work). A loop
// that polls every millisecond wakes some 1500 times.
constexpr long kWaitWakeUps = 60;
constexpr long kDrawingWakeUps = 400;
// A spinning loop is runnable the whole span however busy the machine; a sleeper that draws a
// few frames is runnable for their work and its queueing, well under this share.
constexpr double kMostRunnableShare = 0.8;

// The viewer's figures over a span.
struct SpanActivity {
  Activity before, after;
  double span = 0;
};
SpanActivity MeasureSpan(const Child& viewer) {
  SpanActivity a;
  a.before = ReadActivity(viewer.pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kSpan);
  a.after = ReadActivity(viewer.pid);
  a.span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return a;
}

void ExpectIdle(const SpanActivity& a, long mostWakeUps, const char* what) {
  ASSERT_TRUE(a.before.fRead && a.after.fRead) << "no scheduler figures in /proc for the viewer";
  EXPECT_LE(a.after.wakeUps - a.before.wakeUps, mostWakeUps) << what;
  EXPECT_LT(a.after.dRunnable - a.before.dRunnable, kMostRunnableShare * a.span) << what;
}

class ViewerIdle : public ViewerWindow {
 protected:
  // A wait draws nothing. The span counts only when the window's top rows, which change with
  // every frame, are the same after it as before; a span in which a frame was still drawn (a
  // key not yet read) is measured again.
  void ExpectIdleWhileWaiting(const Child& viewer, Window window, const char* what) {
    for (const auto end = std::chrono::steady_clock::now() + kHangGuard; std::chrono::steady_clock::now() < end;) {
      const std::vector<uint32_t> first = TopRows(window);
      const SpanActivity a = MeasureSpan(viewer);
      if (first.empty() || TopRows(window) != first) continue;
      ExpectIdle(a, kWaitWakeUps, what);
      return;
    }
    ADD_FAILURE() << "frames kept coming: no wait " << what;
  }
};
}  // namespace

TEST_F(ViewerIdle, DelayHoldWaitAndPauseSleepTheViewer) {
  tree.Write("seq", "a.tqm", ViewerSequence(3));
  Child viewer;
  const Window window = StartWindow(viewer, {"seq"});
  ASSERT_NE(window, 0u) << Streams();

  // Three frames 900 ms apart, the start-up delay, then the hold wait at the end of the file.
  ExpectIdle(MeasureSpan(viewer), kDrawingWakeUps, "during the delays between frames");
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(WaitUntilShown(window, HoldWaitShown, pixels, width, height)) << "no hold wait";
  ExpectIdleWhileWaiting(viewer, window, "during the hold wait");

  // A key ends the hold and the file plays again; P pauses it at the next frame.
  Key(window, "space");
  const auto playing = [](const std::vector<uint32_t>& shown, int w, int h) { return !HoldWaitShown(shown, w, h); };
  ASSERT_TRUE(WaitUntilShown(window, playing, pixels, width, height)) << "the hold wait did not end";
  Key(window, "p");
  ExpectIdleWhileWaiting(viewer, window, "during the pause");
  EXPECT_EQ(viewer.Wait(0ms), -1);  // still paused, not ended

  Close(window);
  EXPECT_EQ(viewer.Wait(kHangGuard), 1) << Streams();
  ExpectNoSanitizerReport();
}
