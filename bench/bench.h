// Shared by the benchmarks: where the programs, the demo sequences and the scratch files are, a
// count of heap allocations, and the figures the closing table is made of.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct BenchPaths {
  std::string szBin;     // tqm, tqmshow
  std::string szTracks;  // the demo sequences, *.tqm
  std::string szDemoSrc; // what tqm-demogen rendered: pan/, sprites.gif, plasma/
  std::string szWork;    // scratch files of the runs
};
const BenchPaths& Paths();

// The demo sequences in name order ("1pan" for .../1pan.tqm), and the path of one of them.
std::vector<std::string> DemoSequences();
std::string DemoPath(const std::string& name);

// The panning demo played forth and back to the most frames a file holds (507), made once in the
// scratch directory; "" with the reason in err when it cannot be made.
std::string LongSequence(std::string& err);

// Heap allocations made by this process so far (operator new of every kind).
uint64_t AllocationCount();

// A frame-sized copy: the yardstick of every per-frame figure.
inline constexpr size_t kFrameBytes = 64000;

// Registration of each group, called once from main before the benchmarks run.
void RegisterDecodeBenchmarks();
void RegisterCodecBenchmarks();
void RegisterProcessBenchmarks();
void RegisterEncoderBenchmarks();
// The thread counts, beside one and all, of the encoder's scaling row.
inline constexpr std::array<int, 3> kScalingThreads{2, 4, 8};

// Benchmark counters shared with the table: seconds per frame on average, and undisturbed.
inline constexpr const char* kPerFrame = "per_frame";
inline constexpr const char* kUndisturbed = "undisturbed";
inline benchmark::Counter PerFrame(double frames) {
  return benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The least time each step of a fixed series took over all rounds (a step being one frame of a
// sequence, or one whole iteration): what the steps take when nothing else on the machine gets
// in their way. PerStep is the mean of those least times, in seconds.
class LeastTimes {
 public:
  void Note(size_t step, double seconds) {
    if (step >= least_.size()) least_.resize(step + 1, seconds);
    least_[step] = std::min(least_[step], seconds);
  }
  double PerStep() const {
    double sum = 0;
    for (double t : least_) sum += t;
    return least_.empty() ? 0 : sum / static_cast<double>(least_.size());
  }

 private:
  std::vector<double> least_;
};

// Times one step with the clock the manual-time benchmarks use.
template <typename Step>
double TimeStep(Step step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
