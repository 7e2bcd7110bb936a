// Shared by the benchmarks: where the programs, the demo sequences and the scratch files are, a
// count of heap allocations, and the figures the closing table is made of.
#pragma once
#include <benchmark/benchmark.h>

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

// Heap allocations made by this process so far (operator new of every kind).
uint64_t AllocationCount();

// A frame-sized copy: the yardstick of every per-frame figure.
inline constexpr size_t kFrameBytes = 64000;

// Registration of each group, called once from main before the benchmarks run.
void RegisterDecodeBenchmarks();
void RegisterCodecBenchmarks();
void RegisterProcessBenchmarks();
void RegisterEncoderBenchmarks();

// Benchmark counters shared with the table: seconds per frame and, where it applies, the frames
// of one iteration.
inline constexpr const char* kPerFrame = "per_frame";
inline benchmark::Counter PerFrame(double frames) {
  return benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
