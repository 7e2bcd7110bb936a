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
#include <string>
#include <vector>

#include "bench/bench.h"

// Every heap allocation of the process is counted, so that a benchmark can tell how many a
// frame costs.
namespace {
std::atomic<uint64_t> g_allocations{0};

void* CountedAlloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

namespace {
BenchPaths g_paths;

// The runs as the console shows them, kept for the table: per benchmark the median of its
// repetitions when there are several, else its only run.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  struct Figure {
    std::map<std::string, double> counters;
  };
  std::map<std::string, Figure> figures;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      if (!median && figures.count(name) && run.repetitions > 1) continue;  // the median follows
      Figure f;
      for (const auto& [key, counter] : run.counters) f.counters[key] = counter.value;
      figures[name] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const Figure* Find(const std::string& name) const {
    const auto it = figures.find(name);
    return it == figures.end() ? nullptr : &it->second;
  }
  double Counter(const std::string& name, const std::string& key) const {
    const Figure* f = Find(name);
    if (!f) return 0;
    const auto it = f->counters.find(key);
    return it == f->counters.end() ? 0 : it->second;
  }
};

void Row(const char* what, double perFrame, double baseline, const std::string& extra = "") {
  if (perFrame <= 0) {
    std::printf("  %-44s %12s\n", what, "not run");
    return;
  }
  std::printf("  %-44s %9.2f us %9.0f/s %7.2fx  %s\n", what, perFrame * 1e6, 1.0 / perFrame,
              baseline > 0 ? perFrame / baseline : 0.0, extra.c_str());
}

std::string Format(const char* format, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

void PrintTable(const TableReporter& r) {
  const double baseline = r.Counter("Copy64000", kPerFrame);
  std::printf("\nSummary (per frame; x = times the plain 64000-byte copy of this run)\n");
  std::printf("  %-44s %12s %11s %8s\n", "", "time", "rate", "x copy");
  Row("copy of 64000 bytes (baseline)", baseline, baseline);
  for (const std::string& seq : DemoSequences()) {
    const double memory = r.Counter("Decode/memory/" + seq, kPerFrame);
    const double file = r.Counter("Decode/file/" + seq, kPerFrame);
    const double reads = r.Counter("Reads/" + seq, kPerFrame);
    const double allocs = r.Counter("Decode/memory/" + seq, "allocs_per_frame");
    Row(("decode " + seq + ", memory mode").c_str(), memory, baseline, Format("%.0f allocations a frame", allocs));
    std::string note;
    if (memory > 0 && file > 0) note = Format("reads %.2f us; without them %+.1f %% of memory mode", reads * 1e6,
                                              100.0 * (file - reads - memory) / memory);
    Row(("decode " + seq + ", file mode").c_str(), file, baseline, note);
  }
  const std::pair<const char*, const char*> worst[] = {
      {"Codec/twotone_side4", "codec: two-colour cells, side 4"},
      {"Codec/vectors_side4", "codec: every cell a vector copy, side 4"},
      {"Codec/shift_side8", "codec: whole-frame shift, side 8"},
      {"Codec/errpixels_full", "codec: full error-pixel chunk"},
  };
  for (const auto& [name, what] : worst) Row(what, r.Counter(name, kPerFrame), baseline);
  const double exportFrames = r.Counter("Process/export_raw", "frames");
  Row("tqm export to raw (whole process)", r.Counter("Process/export_raw", kPerFrame), baseline,
      Format("%.0f frames in %.2f s", exportFrames, exportFrames * r.Counter("Process/export_raw", kPerFrame)));
  Row("tqmshow --headless, delay 0 (whole process)", r.Counter("Process/viewer_headless", kPerFrame), baseline,
      Format("per extra frame over %.0f frames", r.Counter("Process/viewer_headless", "frames")));
  std::printf("\nEncoder (frames a second; bytes a frame, TQM next to our GIF export)\n");
  for (const std::string& seq : {std::string("pan"), std::string("sprites"), std::string("plasma")}) {
    const double one = r.Counter("Encode/" + seq + "/threads:1", "frames_per_second");
    const double all = r.Counter("Encode/" + seq + "/threads:all", "frames_per_second");
    if (one <= 0 && all <= 0) continue;
    std::printf("  %-10s %7.1f fps on one core, %7.1f fps on all   %8.0f B/frame TQM  %8.0f B/frame GIF\n",
                seq.c_str(), one, all, r.Counter("Encode/" + seq + "/threads:1", "tqm_bytes_per_frame"),
                r.Counter("Encode/" + seq + "/threads:1", "gif_bytes_per_frame"));
  }
}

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
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(g_paths.szTracks, ec)) {
    if (entry.path().extension() == ".tqm") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string DemoPath(const std::string& name) { return g_paths.szTracks + "/" + name + ".tqm"; }

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  g_paths.szBin = Flag(args, "--bin", TQM_BIN_DIR);
  g_paths.szTracks = Flag(args, "--tracks", TQM_DEMO_TRACKS);
  g_paths.szDemoSrc = Flag(args, "--demo-src", TQM_DEMO_SRC);
  g_paths.szWork = Flag(args, "--work", "");
  const bool fOwnWork = g_paths.szWork.empty();
  if (fOwnWork) {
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
  if (fOwnWork) std::filesystem::remove_all(g_paths.szWork, ec);
  return 0;
}
