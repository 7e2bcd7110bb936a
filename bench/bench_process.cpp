// Whole processes: tqm export of the longest sequence a file can hold to raw bytes beside tqm info
// --no-clean, which only decodes it; FFmpeg's SMC and ZMBV decoders on the same pictures, and the
// headless viewer with no delay over a long run.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "bench/bench_content.h"
#include "encoder/encoder.h"
#include "platform/files.h"
#include "testkit/process.h"

namespace {
// The panning demo played forth and back up to the most frames a sequence holds, encoded whole
// (count 0) or only its first count frames.
std::string PanForthAndBack(size_t count, const std::string& name, std::string& err) {
  const DemoContent* pan = LoadDemoContent("pan", err);
  if (!pan) return "";
  std::vector<std::vector<uint8_t>> frames;
  const int n = static_cast<int>(pan->frames.size());
  for (int i = 0; static_cast<int>(frames.size()) < kEncMaxFrames; ++i) {
    const int phase = i % (2 * n - 2);
    frames.push_back(pan->frames[static_cast<size_t>(phase < n ? phase : 2 * n - 2 - phase)]);
  }
  if (count != 0) frames.resize(count);
  std::vector<uint8_t> out;
  EncodeReport report;
  if (!EncodeSequence(frames, pan->width, pan->height, pan->palette, EncodeOptions{}, out, report, err)) return "";
  const std::string file = Paths().szWork + "/" + name;
  if (!WriteFileAtomic(file, out.data(), out.size(), err)) return "";
  return file;
}

// The first frames of the long sequence alone: a whole process on it is the start-up and the
// opening, which the per-frame figure leaves out.
constexpr int kShortFrames = 7;
std::string ShortSequence(std::string& err) {
  static std::string path;
  if (path.empty()) path = PanForthAndBack(kShortFrames, "short.tqm", err);
  return path;
}

std::string Ffmpeg() { return "/usr/bin/ffmpeg"; }

// Every frame of a file through FFmpeg's decoder, on one thread, into the null muxer.
ProcessResult FfmpegDecode(const std::string& file) {
  return RunProgram(Ffmpeg(), {"-hide_banner", "-nostdin", "-threads", "1", "-i", file, "-threads", "1", "-f", "null", "-"}, "", true);
}

// The long sequence's pictures, exactly (palettised PNG frames from our export), coded by one of
// FFmpeg's encoders into a file of its own.
std::string FfmpegFile(const std::string& codec, const std::string& extension, std::string& err) {
  const std::string input = LongSequence(err);
  if (input.empty()) return "";
  const std::string frames = Paths().szWork + "/png";
  if (!std::filesystem::exists(frames + "/f0001.png")) {
    std::filesystem::create_directories(frames);
    if (RunProgram(Paths().szBin + "/tqm", {"export", input, "-o", frames + "/f%04d.png"}, "", true).status != 0) {
      err = "tqm export to PNG frames failed";
      return "";
    }
  }
  const std::string file = Paths().szWork + "/long_" + codec + "." + extension;
  const ProcessResult made = RunProgram(
      Ffmpeg(), {"-hide_banner", "-nostdin", "-y", "-framerate", "25", "-i", frames + "/f%04d.png", "-c:v", codec, file}, "", true);
  if (made.status != 0) err = "ffmpeg could not make the " + codec + " file (is ffmpeg with its " + codec + " encoder installed?)";
  return made.status == 0 ? file : "";
}

// The fastest of the iterations' wall times, and the frames of each.
void ProcessCounters(benchmark::State& state, double frames, double cpu) {
  state.counters[kPerFrame] = PerFrame(frames * static_cast<double>(state.iterations()));
  state.counters["frames"] = frames;
  state.counters["cpu_per_frame"] = frames > 0 ? cpu / (frames * static_cast<double>(state.iterations())) : 0;
}

// Our decoder as a whole process: every frame decoded and written as raw bytes to /dev/null.
// Beside it, decoding alone as a whole process, tqm info --no-clean, which reads the same file
// and decodes every frame, writing nothing but its few lines; and the export of the first few
// frames alone, which the start-up figure is taken from. The three run in turn, so that they meet
// the same load, and each iteration keeps each one's fastest run: their ratios are then not the
// noise of single runs.
void BM_ExportRaw(benchmark::State& state) {
  std::string err;
  const std::string input = LongSequence(err);
  const std::string shortInput = input.empty() ? "" : ShortSequence(err);
  if (shortInput.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  const std::vector<std::vector<std::string>> commands = {{"export", input, "-o", "-", "--format", "raw"},
                                                          {"info", "--no-clean", input},
                                                          {"export", shortInput, "-o", "-", "--format", "raw"}};
  constexpr int kRuns = 7;
  double cpu = 0;
  std::vector<double> least(commands.size(), 0);
  for (auto _ : state) {
    std::vector<ProcessResult> fastest(commands.size());
    for (int i = 0; i < kRuns; ++i) {
      for (size_t c = 0; c < commands.size(); ++c) {
        const ProcessResult r = RunProgram(Paths().szBin + "/tqm", commands[c], "", true);
        if (r.status != 0) {
          state.SkipWithError(("tqm " + commands[c][0] + " failed").c_str());
          return;
        }
        if (i == 0 || r.dWall < fastest[c].dWall) fastest[c] = r;
      }
    }
    state.SetIterationTime(fastest[0].dWall);
    cpu += fastest[0].dCpu;
    for (size_t c = 0; c < commands.size(); ++c)
      least[c] = least[c] == 0 ? fastest[c].dWall : std::min(least[c], fastest[c].dWall);
  }
  ProcessCounters(state, kEncMaxFrames, cpu);
  state.counters["info_per_frame"] = least[1] / kEncMaxFrames;
  state.counters["startup"] = least[2];
  state.counters["short_frames"] = kShortFrames;
}

void BM_FfmpegDecode(benchmark::State& state, const std::string& codec, const std::string& extension) {
  std::string err;
  const std::string file = FfmpegFile(codec, extension, err);
  if (file.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const ProcessResult t = FfmpegDecode(file);
    if (t.status != 0) {
      state.SkipWithError(("ffmpeg could not decode " + file).c_str());
      return;
    }
    state.SetIterationTime(t.dWall);
    cpu += t.dCpu;
  }
  ProcessCounters(state, kEncMaxFrames, cpu);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
}
}  // namespace

std::string LongSequence(std::string& err) {
  static std::string path;
  if (path.empty()) path = PanForthAndBack(0, "long.tqm", err);
  return path;
}

namespace {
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
  constexpr int kRuns = 3;
  const std::string cwd = ViewerTree();
  const std::string viewer = Paths().szBin + "/tqmshow";
  // Delay 0 at the first poll, hold off at the next, so that the files play on in a loop.
  const auto play = [&](int frames) {
    return RunProgram(viewer, {"--headless", "--keys", "0:0 1:h", "--frames", std::to_string(frames), "demo"}, cwd);
  };
  double frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    // The two lengths run in turn and each keeps its fastest run, so that their difference, which
    // leaves out loading and start-up, is not the noise of single runs.
    ProcessResult a;
    ProcessResult b;
    for (int i = 0; i < kRuns; ++i) {
      const ProcessResult shortRun = play(kShort);
      const ProcessResult longRun = play(kLong);
      if (shortRun.status != 1 || longRun.status != 1) {
        state.SkipWithError("tqmshow --headless failed");
        return;
      }
      if (i == 0 || shortRun.dWall < a.dWall) a = shortRun;
      if (i == 0 || longRun.dWall < b.dWall) b = longRun;
    }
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
  for (const auto& [codec, extension] : {std::pair<const char*, const char*>{"smc", "mov"}, {"zmbv", "avi"}})
    benchmark::RegisterBenchmark((std::string("Process/ffmpeg_") + codec).c_str(), BM_FfmpegDecode, codec, extension)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Process/viewer_headless", BM_ViewerHeadless)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}
