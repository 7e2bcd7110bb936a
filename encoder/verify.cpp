// The written file read back as a player reads it: nothing leaves the writer that is not clean (so
// that every decoder of the format plays it alike) or that our own decoder does not turn into
// exactly the pictures the writer meant, and the colours as played are what the report measures.
#include <algorithm>
#include <cmath>
#include <limits>

#include "clean/clean.h"
#include "decoder/vinf.h"
#include "encoder/enc_internal.h"

namespace enc {

namespace {

// Our decoder must give every frame as the writer meant it; the colours as played are measured
// against the input's.
bool ReadBack(const std::vector<uint8_t>& file, const std::vector<const Picture*>& expected,
              const std::vector<std::vector<uint8_t>>& input, const std::array<uint8_t, 768>& inputPalette,
              const std::array<uint8_t, 768>& filePalette, EncodeReport& report, std::string& err) {
  struct Close {
    ~Close() { CleanUpDecompressor(); }
  } close;
  if (InitMemDecompressor(file.data(), file.size()) != 1) {
    err = "internal error: the sequence written is refused by the decoder: " + szDecodeFault;
    return false;
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  report.dwInexactFrames = 0;
  report.qwWrongPixels = 0;
  report.dWorstPsnr = kInf;
  std::array<uint8_t, 768> played = filePalette;
  played[0] = played[1] = played[2] = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i > 0 && DecompressFrame() != 1) {
      err = "internal error: frame " + std::to_string(i + 1) + " does not decode: " +
            (szDecodeFault.empty() ? std::string("the sequence ends early") : szDecodeFault);
      return false;
    }
    const Picture& want = *expected[i];
    const uint8_t* buf = GetActiveBuffer();
    const size_t w = static_cast<size_t>(want.w), h = static_cast<size_t>(want.h);
    uint32_t mismatch = 0, wrong = 0;
    uint64_t squares = 0;
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* row = buf + y * kStride;
      const uint8_t* meant = &want.px[y * w];
      const uint8_t* in = &input[i][(h - 1 - y) * w];
      for (size_t x = 0; x < w; ++x) {
        mismatch += row[x] != meant[x] ? 1 : 0;
        const uint32_t d2 = ColourDistance(&played[3 * size_t{row[x]}], &inputPalette[3 * size_t{in[x]}]);
        wrong += d2 != 0 ? 1 : 0;
        squares += d2;
      }
    }
    if (mismatch != 0) {
      err = "internal error: frame " + std::to_string(i + 1) + " decodes with " + std::to_string(mismatch) +
            " pixels other than the writer meant";
      return false;
    }
    FrameReport& r = report.frames[i];
    r.dwWrong = wrong;
    r.dPsnr = squares == 0 ? kInf : 10.0 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(w * h) / static_cast<double>(squares));
    if (wrong > 0) {
      ++report.dwInexactFrames;
      report.qwWrongPixels += wrong;
      report.dWorstPsnr = std::min(report.dWorstPsnr, r.dPsnr);
    }
  }
  if (DecompressFrame() != 0) {
    err = "internal error: the sequence written holds more frames than were given";
    return false;
  }
  return true;
}

}  // namespace

bool CheckWritten(const std::vector<uint8_t>& file, const std::vector<const Picture*>& expected,
                  const std::vector<std::vector<uint8_t>>& input, const std::array<uint8_t, 768>& inputPalette,
                  const std::array<uint8_t, 768>& filePalette, EncodeReport& report, std::string& err, int threads) {
  // Clean: every decoder of the format plays it as ours does. The clean check's reference decoder
  // shares no state with ours, so the two read the file at once.
  CleanReport clean;
  std::string readErr;
  bool fRead = false;
  ParallelFor(2, threads, [&](size_t i) {
    if (i == 0) clean = CheckClean(file);
    else fRead = ReadBack(file, expected, input, inputPalette, filePalette, report, readErr);
  });
  if (!clean.fSound) {
    err = "internal error: the sequence written is damaged: " + clean.szFault;
    return false;
  }
  if (!clean.unclean.empty()) {
    err = "internal error: the sequence written is not clean: " + CleanFindingText(clean.unclean.front()) + " (" +
          clean.unclean.front().szRule + ")";
    return false;
  }
  if (!fRead) err = readErr;
  return fRead;
}

}  // namespace enc
