// tqm_bench: runs every benchmark, then prints a short table of the figures, each per-frame time
// also as a multiple of the plain 64000-byte copy measured in the same run.
//   tqm_bench [benchmark flags] [--bin DIR] [--tracks DIR] [--demo-src DIR] [--work DIR]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

// Every heap allocation of the process is counted, so that a benchmark can tell how many a
// frame costs.
namespace {
// Atomic because several threads may allocate at once. The constant initialiser sets it before any
// constructor of a static object runs, so allocations made ahead of main are counted too.
std::atomic<uint64_t> g_allocations{0};

// malloc may return null for a size of 0, which would look like exhausted memory, while operator
// new must return a usable pointer; hence the one byte. Relaxed order is enough, as the count
// guards no other data.
void* CountedAlloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
// Memory from the operators above comes from malloc, so each form of delete must hand it to free.
// The sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// Callers take the difference of two readings, which includes what other threads allocated in
// between.
uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

namespace {
// Filled by main before anything is registered; DemoSequences, DemoPath and the benchmarks read it
// through Paths or directly.
BenchPaths g_paths;

// The runs, kept for the table. Per benchmark: the mean over its repetitions of the average
// time per frame, the least undisturbed time per frame of any repetition, and the other counters
// of its fastest repetition. The console shows the aggregates of repeated benchmarks and every
// run of the others.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only on a terminal, so that redirected output holds no escape sequences.
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  struct Figure {
    double dFastest = 0;  // time of one iteration in the fastest repetition, in its time unit
    double dMeanSum = 0;  // sum and count of the repetitions' time per frame
    int iRuns = 0;
    double dUndisturbed = 0;
    std::map<std::string, double> counters;  // of the fastest repetition
  };
  // The key is the name given at registration, without the suffixes the library adds for
  // iterations or manual time, so PrintTable can look it up as it was registered.
  std::map<std::string, Figure> figures;
  std::set<std::string> failed;

  // Sorts each run two ways: into shown for the console, and into figures for the closing table.
  // Aggregates go to the console only, since adding them to the sums would count the repetitions
  // again.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      // A failed run has no aggregate to stand for it: it is shown itself, with its message.
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
      if (run.error_occurred) failed.insert(run.run_name.function_name);
      if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
      // The library has already turned rate counters into their final values here, so the
      // per-frame counter is in seconds per frame.
      const auto counter = [&](const char* key) {
        const auto it = run.counters.find(key);
        return it == run.counters.end() ? 0.0 : it->second.value;
      };
      Figure& f = figures[run.run_name.function_name];
      f.dMeanSum += counter(kPerFrame);
      ++f.iRuns;
      // Zero means no value yet, so a run without this counter cannot become the minimum.
      // Repetitions of 3, 2 and 4 microseconds leave 2.
      if (const double u = counter(kUndisturbed); u > 0 && (f.dUndisturbed == 0 || u < f.dUndisturbed)) f.dUndisturbed = u;
      const double time = run.GetAdjustedRealTime();
      // iRuns already includes this run, so the first one is accepted whatever its time, and later
      // ones must be strictly faster. With times 5, 7 and 4, the first and third are stored and
      // the third remains.
      if (f.iRuns > 1 && f.dFastest <= time) continue;
      f.dFastest = time;
      // Emptied first, so that the counters all come from one repetition.
      f.counters.clear();
      for (const auto& [key, c] : run.counters) f.counters[key] = c.value;
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  const Figure* Find(const std::string& name) const {
    const auto it = figures.find(name);
    return it == figures.end() ? nullptr : &it->second;
  }
  // An unknown benchmark or counter gives 0, as do Mean and Undisturbed. That lets the table be
  // printed after a filtered run, with a dash for the missing times.
  double Counter(const std::string& name, const std::string& key) const {
    const Figure* f = Find(name);
    if (!f) return 0;
    const auto it = f->counters.find(key);
    return it == f->counters.end() ? 0 : it->second;
  }
  double Mean(const std::string& name) const {
    const Figure* f = Find(name);
    return f && f->iRuns > 0 ? f->dMeanSum / f->iRuns : 0;
  }
  double Undisturbed(const std::string& name) const {
    const Figure* f = Find(name);
    return f ? f->dUndisturbed : 0;
  }
};

// Undisturbed times are divided by the undisturbed copy and means by the mean copy, so each
// multiple compares like with like.
struct Baseline {
  double dUndisturbed = 0;
  double dMean = 0;
};

// One line: undisturbed and mean time per frame, each also as a multiple of the copy.
void Row(const char* what, double undisturbed, double mean, const Baseline& copy, const std::string& note = "") {
  // t is in seconds. With a copy of 1.6 microseconds, 3.2 microseconds prints as 3.20 and 2.00x.
  // Both formats are 18 characters wide, as are the column headings, so the columns line up as
  // long as the numbers fit.
  const auto cell = [](double t, double base) {
    char text[48];
    if (t <= 0)
      std::snprintf(text, sizeof text, "%18s", "-");
    else
      std::snprintf(text, sizeof text, "%9.2f %7.2fx", t * 1e6, base > 0 ? t / base : 0.0);
    return std::string(text);
  };
  std::printf("  %-46s %s %s  %s\n", what, cell(undisturbed, copy.dUndisturbed).c_str(), cell(mean, copy.dMean).c_str(),
              note.c_str());
}

// The result is cut at 199 characters. The values pass through C variable arguments, so they must
// be plain types that match the format: a double for %.1f, a char pointer rather than a
// std::string.
template <typename... Values>
std::string Format(const char* format, Values... values) {
  char text[200];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Reads everything from the reporter by benchmark name, so it must run after the benchmarks, and a
// renamed benchmark drops out of its row without an error.
void PrintTable(const TableReporter& r) {
  const Baseline copy{r.Undisturbed("Copy64000"), r.Mean("Copy64000")};
  std::printf("\nSummary: microseconds a frame, and x = times the plain 64000-byte copy of this run. Undisturbed:\n"
              "each frame's least time over all passes; mean: the average pass. A whole process (its fastest\n"
              "run, from start to exit) has one time, shown against both copies.\n");
  std::printf("  %-46s %18s %18s\n", "", "undisturbed", "mean");
  Row("copy of 64000 bytes (baseline)", copy.dUndisturbed, copy.dMean, copy);
  for (const std::string& seq : DemoSequences()) {
    const std::string memory = "Decode/memory/" + seq;
    const std::string file = "Decode/file/" + seq;
    const double reads = r.Undisturbed("Reads/" + seq);
    Row(("decode " + seq + ", memory mode").c_str(), r.Undisturbed(memory), r.Mean(memory), copy,
        Format("%.0f allocations a frame", r.Counter(memory, "allocs_per_frame")));
    std::string note;
    // Both times must be present, since the memory figure is the divisor. With file 12, reads 3
    // and memory 8 microseconds, the note says (12 - 3 - 8) / 8, or +12.5 %.
    if (r.Undisturbed(memory) > 0 && r.Undisturbed(file) > 0)
      note = Format("reads %.2f us; without them %+.1f %% of memory mode", reads * 1e6,
                    100.0 * (r.Undisturbed(file) - reads - r.Undisturbed(memory)) / r.Undisturbed(memory));
    Row(("decode " + seq + ", file mode").c_str(), r.Undisturbed(file), r.Mean(file), copy, note);
    Row(("clean check " + seq + " (reference decoder)").c_str(), r.Undisturbed("Clean/" + seq), r.Mean("Clean/" + seq),
        copy);
  }
  const std::pair<const char*, const char*> worst[] = {
      {"Codec/twotone_side4", "codec: two-colour cells, side 4"},
      {"Codec/vectors_side4", "codec: every cell a vector copy, side 4"},
      {"Codec/shift_side8", "codec: whole-frame shift, side 8"},
      {"Codec/errpixels_full", "codec: full error-pixel chunk"},
  };
  for (const auto& [name, what] : worst) Row(what, r.Undisturbed(name), r.Mean(name), copy);
  // Whole processes: the fastest repetition, against the undisturbed copy and against the mean one.
  const auto process = [&](const char* what, const std::string& name, const std::string& note) {
    // The single time fills both columns, so its two multiples differ only in the copy they are
    // measured against.
    const double t = r.Counter(name, kPerFrame);
    Row(what, t, t, copy, note);
    return t;
  };
  const double alone = r.Mean("Decode/memory/long");
  Row("decode alone, the same 507 frames, in process", r.Undisturbed("Decode/memory/long"), alone, copy);
  const double frames = r.Counter("Process/export_raw", "frames");
  const double info = r.Counter("Process/export_raw", "info_per_frame");
  // The counter is a time per frame; multiplying by the frames gives back the time of the whole
  // process.
  Row("tqm info --no-clean (decoding alone, whole)", info, info, copy, Format("%.0f frames in %.3f s", frames, info * frames));
  const double shortFrames = r.Counter("Process/export_raw", "short_frames");
  const double startup = r.Counter("Process/export_raw", "startup");
  const double ours = r.Counter("Process/export_raw", kPerFrame);
  // Takes startup off the whole time and spreads the rest over the frames beyond shortFrames. For
  // example, 30 ms for 507 frames, with a startup of 5 ms and 7 short frames, gives 25 / 500 =
  // 0.05 ms a frame. The condition also covers a benchmark that did not run.
  const double steady = frames > shortFrames ? (ours * frames - startup) / (frames - shortFrames) : 0;
  process("tqm export -o - --format raw >/dev/null", "Process/export_raw",
          Format("%.0f frames in %.3f s; %.2fx tqm info --no-clean; against decoding in process %.2fx, "
                 "%.2fx without start-up (%.1f ms)",
                 frames, ours * frames, info > 0 ? ours / info : 0.0, alone > 0 ? ours / alone : 0.0,
                 alone > 0 ? steady / alone : 0.0, startup * 1e3));
  for (const auto& [name, what] : {std::pair<const char*, const char*>{"Process/ffmpeg_smc", "ffmpeg SMC decode, -threads 1 -f null -"},
                                   {"Process/ffmpeg_zmbv", "ffmpeg ZMBV decode, -threads 1 -f null -"}}) {
    const double t = r.Counter(name, kPerFrame);
    process(what, name, Format("%.1fx the time of our export; file %.0f bytes", ours > 0 ? t / ours : 0.0, r.Counter(name, "file_bytes")));
  }
  // The viewer plays every demo sequence in turn: its decoding alone is their per-frame figures
  // weighted by their frames.
  double decoded = 0;
  double decodeLeast = 0;
  double decodeMean = 0;
  for (const std::string& seq : DemoSequences()) {
    // pass_frames is the length of one pass, however many passes were timed. Sequences of 100
    // frames at 2 microseconds and 300 at 4 average 1400 / 400 = 3.5, not 3.
    const double n = r.Counter("Decode/memory/" + seq, "pass_frames");
    decoded += n;
    decodeLeast += n * r.Undisturbed("Decode/memory/" + seq);
    decodeMean += n * r.Mean("Decode/memory/" + seq);
  }
  process("tqmshow --headless, delay 0 (whole process)", "Process/viewer_headless",
          Format("each of %.0f more frames; decoding them alone %.2f us undisturbed, %.2f us mean",
                 r.Counter("Process/viewer_headless", "frames"), decoded > 0 ? decodeLeast / decoded * 1e6 : 0.0,
                 decoded > 0 ? decodeMean / decoded * 1e6 : 0.0));
  std::printf("\nEncoder (frames a second, fastest run; bytes a frame, TQM next to our GIF export)\n");
  for (const std::string& seq : {std::string("pan"), std::string("sprites"), std::string("plasma"), std::string("noise")}) {
    const double one = r.Counter("Encode/" + seq + "/threads:1", "frames_per_second");
    const double all = r.Counter("Encode/" + seq + "/threads:all", "frames_per_second");
    // The row is left out only when neither variant ran, for instance because a filter excluded
    // both.
    if (one <= 0 && all <= 0) continue;
    std::printf("  %-10s %7.1f fps on one core, %7.1f fps on all   %8.0f B/frame TQM  %8.0f B/frame GIF\n",
                seq.c_str(), one, all, r.Counter("Encode/" + seq + "/threads:1", "tqm_bytes_per_frame"),
                r.Counter("Encode/" + seq + "/threads:1", "gif_bytes_per_frame"));
  }
  std::string scaling = Format("threads 1: %.1f", r.Counter("Encode/noise/threads:1", "frames_per_second"));
  for (int threads : kScalingThreads) {
    scaling += Format(", %d: %.1f", threads, r.Counter("Encode/noise/threads:" + std::to_string(threads), "frames_per_second"));
  }
  // hardware_concurrency may return 0 when the number is unknown; the table then says 1.
  std::printf("  noise, by threads (fps): %s, all %u: %.1f\n", scaling.c_str(), std::max(1u, std::thread::hardware_concurrency()),
              r.Counter("Encode/noise/threads:all", "frames_per_second"));
}

// Returns the value that follows the flag and removes both from args, so the benchmark library
// does not see them. A flag without a value, or a second use of the same flag, stays in args and
// makes main stop with exit code 2.
std::string Flag(std::vector<char*>& args, const char* name, const std::string& fallback) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (std::strcmp(args[i], name) == 0) {
      std::string value = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return value;
    }
  }
  return fallback;
}
}  // namespace

const BenchPaths& Paths() { return g_paths; }

std::vector<std::string> DemoSequences() {
  std::vector<std::string> names;
  // With an error code, a directory that cannot be opened gives an empty range instead of an
  // exception; main reports the empty list.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(g_paths.szTracks, ec)) {
    if (entry.path().extension() == ".tqm") names.push_back(entry.path().stem().string());
  }
  // Directory order is unspecified; sorting gives registration and the table the same order in
  // each run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DemoPath(const std::string& name) { return g_paths.szTracks + "/" + name + ".tqm"; }

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  // Our own flags must be taken out before benchmark::Initialize, because whatever is left over
  // after it is refused as unrecognized.
  g_paths.szBin = Flag(args, "--bin", TQM_BIN_DIR);
  g_paths.szTracks = Flag(args, "--tracks", TQM_DEMO_TRACKS);
  g_paths.szDemoSrc = Flag(args, "--demo-src", TQM_DEMO_SRC);
  g_paths.szWork = Flag(args, "--work", "");
  // Remembers whether the scratch directory is ours: one named with --work is not deleted at the
  // end.
  const bool fOwnWork = g_paths.szWork.empty();
  if (fOwnWork) {
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char name[] = "/tmp/tqm-bench-XXXXXX";
    if (!mkdtemp(name)) {
      std::perror("tqm_bench: scratch directory");
      return 1;
    }
    g_paths.szWork = name;
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  // Checked before registration, which creates the decode benchmarks from this list.
  if (DemoSequences().empty()) {
    std::fprintf(stderr, "tqm_bench: no demo sequences in %s (build the demo-tracks target)\n", g_paths.szTracks.c_str());
    return 1;
  }
  RegisterDecodeBenchmarks();
  RegisterCodecBenchmarks();
  RegisterProcessBenchmarks();
  RegisterEncoderBenchmarks();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable(reporter);
  std::error_code ec;
  // Removal waits until the benchmarks are done, since the long sequence is made once in this
  // directory and used again.
  if (fOwnWork) std::filesystem::remove_all(g_paths.szWork, ec);
  // failed is a set, so a benchmark is named once even if several repetitions failed. The exit
  // code tells a calling script about it.
  for (const std::string& name : reporter.failed) std::fprintf(stderr, "tqm_bench: %s failed (its message is above)\n", name.c_str());
  return reporter.failed.empty() ? 0 : 1;
}
