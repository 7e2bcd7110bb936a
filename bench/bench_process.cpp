// Whole processes: tqm export of the longest sequence a file can hold, and the headless viewer
// with no delay over a long run.
#include <filesystem>

#include "bench/bench_content.h"
#include "encoder/encoder.h"
#include "platform/files.h"
#include "testkit/process.h"

namespace {
// The panning demo played forth and back up to the most frames a sequence holds.
std::string LongSequence(std::string& err) {
  static std::string path;
  if (!path.empty()) return path;
  const DemoContent* pan = LoadDemoContent("pan", err);
  if (!pan) return "";
  std::vector<std::vector<uint8_t>> frames;
  const int n = static_cast<int>(pan->frames.size());
  for (int i = 0; static_cast<int>(frames.size()) < kEncMaxFrames; ++i) {
    const int phase = i % (2 * n - 2);
    frames.push_back(pan->frames[static_cast<size_t>(phase < n ? phase : 2 * n - 2 - phase)]);
  }
  std::vector<uint8_t> out;
  EncodeReport report;
  if (!EncodeSequence(frames, pan->width, pan->height, pan->palette, EncodeOptions{}, out, report, err)) return "";
  const std::string file = Paths().szWork + "/long.tqm";
  if (!WriteFileAtomic(file, out.data(), out.size(), err)) return "";
  return path = file;
}

void BM_ExportRaw(benchmark::State& state) {
  std::string err;
  const std::string input = LongSequence(err);
  if (input.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  const std::string output = Paths().szWork + "/long.raw";
  double frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    const ProcessResult t = RunProgram(Paths().szBin + "/tqm", {"export", input, "-o", output}, "");
    if (t.status != 0) {
      state.SkipWithError("tqm export failed");
      return;
    }
    state.SetIterationTime(t.dWall);
    frames += kEncMaxFrames;
    cpu += t.dCpu;
  }
  std::filesystem::remove(output);
  state.counters[kPerFrame] = PerFrame(frames);
  state.counters["frames"] = kEncMaxFrames;
  state.counters["cpu_per_frame"] = frames > 0 ? cpu / frames : 0;
}

// The viewer plays a tree of its own: work/viewer/bin is its working directory and
// work/viewer/tracks/demo holds copies of the demo sequences.
std::string ViewerTree() {
  const std::filesystem::path root = std::filesystem::path(Paths().szWork) / "viewer";
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "tracks" / "demo");
  for (const std::string& seq : DemoSequences())
    std::filesystem::copy_file(DemoPath(seq), root / "tracks" / "demo" / (seq + ".tqm"),
                               std::filesystem::copy_options::overwrite_existing);
  return (root / "bin").string();
}

void BM_ViewerHeadless(benchmark::State& state) {
  constexpr int kShort = 2000;
  constexpr int kLong = 22000;
  const std::string cwd = ViewerTree();
  const std::string viewer = Paths().szBin + "/tqmshow";
  // Delay 0 at the first poll, hold off at the next, so that the files play on in a loop.
  const auto play = [&](int frames) {
    return RunProgram(viewer, {"--headless", "--keys", "0:0 1:h", "--frames", std::to_string(frames), "demo"}, cwd);
  };
  double frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    const ProcessResult a = play(kShort);
    const ProcessResult b = play(kLong);
    if (a.status != 1 || b.status != 1) {
      state.SkipWithError("tqmshow --headless failed");
      return;
    }
    // The difference leaves out loading and start-up.
    state.SetIterationTime(b.dWall - a.dWall);
    frames += kLong - kShort;
    cpu += b.dCpu - a.dCpu;
  }
  state.counters[kPerFrame] = PerFrame(frames);
  state.counters["frames"] = kLong - kShort;
  state.counters["cpu_per_frame"] = frames > 0 ? cpu / frames : 0;
}
}  // namespace

void RegisterProcessBenchmarks() {
  benchmark::RegisterBenchmark("Process/export_raw", BM_ExportRaw)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Process/viewer_headless", BM_ViewerHeadless)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}
