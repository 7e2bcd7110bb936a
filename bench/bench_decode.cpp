// The decoder on the demo sequences, in memory mode and in file mode, next to the copy baseline
// and to the file reads that file mode makes.
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench.h"
#include "clean/clean.h"
#include "screen/frame.h"
#include "decoder/vinf.h"
#include "platform/files.h"

namespace {
void BM_Copy64000(benchmark::State& state) {
  std::vector<uint8_t> source(kFrameBytes, 0x5A);
  std::vector<uint8_t> dest(kFrameBytes);
  LeastTimes least;
  for (auto _ : state) {
    const double seconds = TimeStep([&] {
      std::memcpy(dest.data(), source.data(), kFrameBytes);
      benchmark::DoNotOptimize(dest.data());
      benchmark::ClobberMemory();
    });
    state.SetIterationTime(seconds);
    least.Note(0, seconds);
  }
  state.counters[kPerFrame] = PerFrame(static_cast<double>(state.iterations()));
  state.counters[kUndisturbed] = least.PerStep();
}

// One iteration is one pass over the sequence: the opening is not timed, every frame advance is.
template <typename Open>
void DecodePasses(benchmark::State& state, Open open) {
  double frames = 0;
  uint64_t allocations = 0;
  LeastTimes least;
  for (auto _ : state) {
    if (!open()) {
      state.SkipWithError(("cannot open: " + szDecodeFault).c_str());
      return;
    }
    const uint64_t before = AllocationCount();
    double pass = 0;
    for (size_t n = 0;; ++n) {
      int more = 0;
      const double seconds = TimeStep([&] { more = DecompressFrame(); });
      if (!more) break;
      least.Note(n, seconds);
      pass += seconds;
      ++frames;
    }
    allocations += AllocationCount() - before;
    if (!szDecodeFault.empty()) {
      state.SkipWithError(szDecodeFault.c_str());
      return;
    }
    state.SetIterationTime(pass);
  }
  CleanUpDecompressor();
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters[kPerFrame] = PerFrame(frames);
  state.counters[kUndisturbed] = least.PerStep();
  state.counters["pass_frames"] = frames / static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0;
}

void BM_DecodeMemory(benchmark::State& state, const std::string& path) {
  std::vector<uint8_t> image;
  std::string err;
  if (!ReadWholeFile(path, image, err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  DecodePasses(state, [&] { return InitMemDecompressor(image.data(), image.size()) == 1; });
}

// The long sequence that the whole-process figures decode, decoded alone.
void BM_DecodeLong(benchmark::State& state) {
  std::string err;
  const std::string path = LongSequence(err);
  if (path.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  BM_DecodeMemory(state, path);
}

void BM_DecodeFile(benchmark::State& state, const std::string& path) {
  // Only the clean-up closes a file-mode context's file: each pass ends the one before, or the
  // run would hold thousands of open files and the benchmarks after it could open none.
  DecodePasses(state, [&] {
    CleanUpDecompressor();
    return InitDecompressor(path.c_str()) == 1;
  });
}

// The reads alone: the batches of whole records that file mode loads after its opening, read
// through the same unbuffered calls into a stream-sized buffer.
void BM_Reads(benchmark::State& state, const std::string& path) {
  if (!InitDecompressor(path.c_str())) {
    state.SkipWithError(szDecodeFault.c_str());
    return;
  }
  const int frames = NumFrames;
  std::vector<uint32_t> batches;
  uint32_t records = 0;
  for (int f = 2; f <= frames;) {
    uint32_t batch = 0;
    for (; f <= frames && batch + RecallSize(f) <= kStreamBufferSize; ++f) batch += RecallSize(f);
    if (batch == 0) break;  // a record larger than a stream buffer: file mode refuses the file
    batches.push_back(batch);
    records += batch;
  }
  CleanUpDecompressor();
  std::vector<uint8_t> buffer(kStreamBufferSize);
  double decoded = 0;
  LeastTimes least;
  for (auto _ : state) {
    const int handle = FileOpenRead(path.c_str());
    const long length = FileLength(handle);
    // The records end the file; the first batch is loaded by the opening.
    FileSeek(handle, length - static_cast<long>(records) + static_cast<long>(batches.empty() ? 0 : batches[0]));
    uint32_t got = 0;
    const double seconds = TimeStep([&] {
      for (size_t i = 1; i < batches.size(); ++i) FileRead(handle, buffer.data(), batches[i], &got);
    });
    FileClose(handle);
    benchmark::DoNotOptimize(buffer.data());
    state.SetIterationTime(seconds);
    least.Note(0, seconds);
    decoded += frames - 1;
  }
  state.counters[kPerFrame] = PerFrame(decoded);
  state.counters[kUndisturbed] = least.PerStep() / (frames - 1);
}
// The clean check of a whole sequence: the reference decoder on every frame and the rules, against
// the fast decoder's figures above. One iteration is one check.
void BM_Clean(benchmark::State& state, const std::string& path) {
  std::vector<uint8_t> image;
  std::string err;
  if (!ReadWholeFile(path, image, err) || !InitMemDecompressor(image.data(), image.size())) {
    state.SkipWithError(err.empty() ? szDecodeFault.c_str() : err.c_str());
    return;
  }
  const double frames = NumFrames;
  CleanUpDecompressor();
  double checked = 0;
  LeastTimes least;
  for (auto _ : state) {
    bool clean = false;
    const double seconds = TimeStep([&] { clean = IsClean(CheckClean(image)); });
    if (!clean) {
      state.SkipWithError("the demo sequence is not clean");
      return;
    }
    state.SetIterationTime(seconds);
    least.Note(0, seconds);
    checked += frames;
  }
  state.counters[kPerFrame] = PerFrame(checked);
  state.counters[kUndisturbed] = least.PerStep() / frames;
}
}  // namespace

void RegisterDecodeBenchmarks() {
  benchmark::RegisterBenchmark("Copy64000", BM_Copy64000)->UseManualTime();
  for (const std::string& seq : DemoSequences()) {
    const std::string path = DemoPath(seq);
    benchmark::RegisterBenchmark(("Decode/memory/" + seq).c_str(), BM_DecodeMemory, path)->UseManualTime();
    benchmark::RegisterBenchmark(("Decode/file/" + seq).c_str(), BM_DecodeFile, path)->UseManualTime();
    benchmark::RegisterBenchmark(("Reads/" + seq).c_str(), BM_Reads, path)->UseManualTime();
    benchmark::RegisterBenchmark(("Clean/" + seq).c_str(), BM_Clean, path)->UseManualTime();
  }
  benchmark::RegisterBenchmark("Decode/memory/long", BM_DecodeLong)->UseManualTime();
}
