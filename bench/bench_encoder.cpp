// The encoder on the demo content, on one core and on all of them, and the bytes a frame takes
// next to the same frames as an animated GIF of our own export.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>

#include "bench/bench_content.h"
#include "encoder/encoder.h"
#include "images/images.h"

namespace {
using Clock = std::chrono::steady_clock;

// Uniform random grey noise: no frame can be exact in a record, the encoder's hardest case.
void NoisePictures(std::vector<InputPicture>& pictures) {
  // The seed is fixed and the standard defines the generator's output, so each run encodes the
  // same 24 frames and figures of different runs can be compared.
  std::mt19937 random(1);
  for (int f = 0; f < 24; ++f) {
    InputPicture p;
    p.width = p.indexed.width = 320;
    p.height = p.indexed.height = 200;
    p.fIndexed = true;
    // Integer division gives the three bytes of an entry one value: bytes 15, 16 and 17 are all 5,
    // so entry 5 is grey level 5.
    for (size_t i = 0; i < 768; ++i) p.indexed.palette[i] = static_cast<uint8_t>(i / 3);
    p.indexed.pixels.resize(320 * 200);
    for (uint8_t& v : p.indexed.pixels) v = static_cast<uint8_t>(random() & 255);
    pictures.push_back(std::move(p));
  }
}

bool ReadPictures(const std::string& name, std::vector<InputPicture>& pictures, std::string& err) {
  if (name == "noise") {
    NoisePictures(pictures);
    return true;
  }
  const std::string base = Paths().szDemoSrc + "/" + name;
  if (name == "sprites") return ReadGif(base + ".gif", pictures, err);
  // Frames count up from frame0000.png until a number has no file, so a gap in the numbering ends
  // the sequence there.
  for (int i = 0;; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "/frame%04d.png", i);
    struct stat st {};
    if (::stat((base + file).c_str(), &st) != 0) break;
    InputPicture p;
    if (!ReadPng(base + file, p, err)) return false;
    pictures.push_back(std::move(p));
  }
  // A missing directory ends the loop at its first step without a message. The empty list becomes
  // an error here, because the caller goes on to use images[0].
  if (pictures.empty()) err = "no frames in " + base;
  return !pictures.empty();
}

void BM_Encode(benchmark::State& state, const std::string& name, int threads) {
  std::string err;
  // Loading stays outside the timed loop, and the thread variants of one name share the content
  // that LoadDemoContent keeps.
  const DemoContent* content = LoadDemoContent(name, err);
  if (!content) {
    state.SkipWithError(err.c_str());
    return;
  }
  EncodeOptions options;
  options.iThreads = threads;
  std::vector<uint8_t> out;
  EncodeReport report;
  double frames = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = EncodeSequence(content->frames, content->width, content->height, content->palette, options, out,
                                   report, err);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError(err.c_str());
      return;
    }
    frames += static_cast<double>(content->frames.size());
  }
  // out holds what the last iteration wrote. Its whole size is spread over the frames, including
  // whatever is stored once per sequence: 48000 bytes for 24 frames count as 2000 a frame.
  const double count = static_cast<double>(content->frames.size());
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["tqm_bytes_per_frame"] = static_cast<double>(out.size()) / count;
  state.counters["gif_bytes_per_frame"] = static_cast<double>(content->dwGifBytes) / count;
}
}  // namespace

// Content is kept by name for the life of the process. A map does not move its elements when
// others are added, so pointers returned earlier stay valid. A failed load is not kept, and the
// next call for that name tries again.
const DemoContent* LoadDemoContent(const std::string& name, std::string& err) {
  static std::map<std::string, DemoContent> loaded;
  if (const auto it = loaded.find(name); it != loaded.end()) return &it->second;
  std::vector<InputPicture> pictures;
  if (!ReadPictures(name, pictures, err)) return nullptr;
  std::vector<IndexedImage> images;
  PaletteSource source{};
  if (!SharePalette(pictures, false, images, source, err)) return nullptr;
  DemoContent content;
  content.width = images[0].width;
  content.height = images[0].height;
  content.palette = images[0].palette;
  for (const IndexedImage& image : images) content.frames.push_back(image.pixels);
  // The same frames as our GIF export writes them: only the changed rectangle of each.
  const std::string gif = Paths().szWork + "/" + name + ".gif";
  if (!WriteGifAnimation(gif, images, 40, err)) return nullptr;
  struct stat st {};
  // The GIF is written only to be measured; if its size cannot be read, dwGifBytes stays 0.
  if (::stat(gif.c_str(), &st) == 0) content.dwGifBytes = static_cast<size_t>(st.st_size);
  std::remove(gif.c_str());
  return &(loaded[name] = std::move(content));
}

void RegisterEncoderBenchmarks() {
  for (const char* name : {"pan", "sprites", "plasma", "noise"}) {
    const std::string base = std::string("Encode/") + name;
    // A thread count of 0 goes by the name "all". PrintTable finds the figures by these exact
    // names, so a name must change in both places.
    benchmark::RegisterBenchmark((base + "/threads:1").c_str(), BM_Encode, name, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((base + "/threads:all").c_str(), BM_Encode, name, 0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  // How the hardest case scales between one core and all of them.
  for (int threads : kScalingThreads) {
    benchmark::RegisterBenchmark(("Encode/noise/threads:" + std::to_string(threads)).c_str(), BM_Encode, "noise", threads)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
}
