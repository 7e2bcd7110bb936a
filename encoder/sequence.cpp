// The whole sequence file: the header of record lengths, the key record, and one frame record per
// later frame, each coded against the picture a decoder will really hold.
#include <algorithm>
#include <thread>

#include "encoder/enc_internal.h"

namespace {

void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

enc::Picture BottomUp(const std::vector<uint8_t>& topDown, int w, int h) {
  enc::Picture p;
  p.w = w;
  p.h = h;
  p.px.resize(topDown.size());
  for (int y = 0; y < h; ++y) {
    std::copy_n(topDown.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w)), w,
                p.px.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(w)));
  }
  return p;
}

}  // namespace

bool EncodeSequence(const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                    const std::array<uint8_t, 768>& palette, const EncodeOptions& options,
                    std::vector<uint8_t>& out, EncodeReport& report, std::string& err) {
  out.clear();
  report = EncodeReport{};
  if (width < 1 || height < 1 || width > kEncMaxWidth || height > kEncMaxHeight) {
    err = "picture size " + std::to_string(width) + "x" + std::to_string(height) + " is outside 1x1 to 320x200";
    return false;
  }
  if (frames.empty() || frames.size() > static_cast<size_t>(kEncMaxFrames)) {
    err = std::to_string(frames.size()) + " frames: a sequence holds 1 to " + std::to_string(kEncMaxFrames);
    return false;
  }
  if (options.dwMaxRecord < kEncMinRecord || options.dwMaxRecord > kEncMaxRecord) {
    err = "record limit " + std::to_string(options.dwMaxRecord) + " is outside " + std::to_string(kEncMinRecord) +
          " to " + std::to_string(kEncMaxRecord);
    return false;
  }
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].size() != area) {
      err = "frame " + std::to_string(i + 1) + " is not " + std::to_string(width) + "x" + std::to_string(height);
      return false;
    }
  }
  const int n = static_cast<int>(frames.size());
  std::vector<enc::Picture> pics;
  pics.reserve(frames.size());
  for (const auto& f : frames) pics.push_back(BottomUp(f, width, height));
  std::array<uint8_t, 768> table = palette;
  report.colourZero = enc::PlaceBlackAtZero(pics, table);
  const int threads = options.iThreads > 0 ? options.iThreads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const enc::Likeness like = enc::MakeLikeness(table, options.iQuality, threads);

  bool fRle = false;
  const std::vector<uint8_t> key = enc::BuildKeyRecord(pics[0], table, fRle);
  report.fKeyRle = fRle;
  report.frames.resize(frames.size());
  report.frames[0].dwBytes = static_cast<uint32_t>(key.size());

  std::vector<enc::FrameResult> results(frames.size());
  size_t bytes = key.size();
  auto progress = [&](size_t done) {
    if (options.progress) options.progress(static_cast<int>(done), n, bytes);
  };
  progress(1);

  // Exact coding leaves the decoder holding the input frame, so while frames come out exact the
  // next ones can be coded at once, each against the input frame before it; the run coded ahead
  // doubles while it stays exact. Of those, the frames after the first that is not exact are
  // coded again: from there each frame is coded alone, all the threads on its searches, against
  // what the decoder really holds, until one is exact again. Every frame is coded against the
  // picture before it as the decoder holds it, so the file does not depend on the threads.
  const size_t count = frames.size(), most = 4 * static_cast<size_t>(threads);
  size_t ahead = 2;
  bool fStateExact = true;  // the decoder holds the input frame before frame i
  for (size_t i = 1; i < count;) {
    const size_t run = fStateExact && threads > 1 ? std::min(ahead, count - i) : 1;
    const enc::Picture& state = i == 1 ? pics[0] : results[i - 1].decoded;
    enc::ParallelFor(run, threads, [&](size_t k) {
      results[i + k] = enc::EncodeFrame(k == 0 ? state : pics[i + k - 1], pics[i + k], i + k + 1 < count ? &pics[i + k + 1] : nullptr, like,
                                       options.dwMaxRecord, threads);
    });
    size_t k = 0;
    while (k < run) {
      bytes += results[i + k].record.size();
      fStateExact = results[i + k].decoded.px == pics[i + k].px;
      ++k;
      progress(i + k);
      if (!fStateExact) break;
    }
    ahead = fStateExact ? std::min(2 * ahead, most) : 2;
    i += k;
  }

  // Header: its own length, a word per frame (frame 1's ignored), the key record's length as a
  // 32-bit value, and four bytes that nothing reads.
  const uint32_t headerLen = 2u * static_cast<uint32_t>(n) + 10u;
  out.reserve(bytes + headerLen);
  PutLe16(out, headerLen);
  PutLe16(out, 0);
  for (size_t i = 1; i < frames.size(); ++i) PutLe16(out, static_cast<uint32_t>(results[i].record.size()));
  PutLe16(out, static_cast<uint32_t>(key.size()) & 0xFFFF);
  PutLe16(out, static_cast<uint32_t>(key.size()) >> 16);
  PutLe16(out, 0);
  PutLe16(out, 0);
  out.insert(out.end(), key.begin(), key.end());
  for (size_t i = 1; i < frames.size(); ++i) {
    out.insert(out.end(), results[i].record.begin(), results[i].record.end());
    report.frames[i] = results[i].report;
  }
  report.dwFileBytes = out.size();
  std::vector<const enc::Picture*> meant{&pics[0]};
  for (size_t i = 1; i < frames.size(); ++i) meant.push_back(&results[i].decoded);
  if (!enc::CheckWritten(out, meant, frames, palette, table, report, err, threads)) {
    out.clear();
    return false;
  }
  return true;
}
