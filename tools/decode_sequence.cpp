/*
 * Opens a sequence from memory or through the decoder's file mode, then runs one loop for both
 * that hands each frame to a callback. The decoder's state is global, so one sequence is decoded
 * at a time, and it is released after the loop. Size and colours are stored before the first
 * callback, because callers crop and colour with them.
 */
#include <algorithm>
#include <vector>

#include "decoder/faults.h"
#include "decoder/vinf.h"
#include "platform/display.h"
#include "platform/files.h"
#include "tools/decode_sequence.h"

namespace {
// The colours of the open sequence: a later key image brings its own.
void TakePalette(SequenceFacts& out) {
  std::array<uint8_t, 768> six{};
  GetTQMPalette(six.data(), 256, 0);
  for (size_t i = 0; i < 256; ++i) {
    out.palette[3 * i] = WinCTAB[i].rgbRed;
    out.palette[3 * i + 1] = WinCTAB[i].rgbGreen;
    out.palette[3 * i + 2] = WinCTAB[i].rgbBlue;
  }
  for (size_t i = 0; i < six.size(); ++i) out.vgaPalette[i] = WidenPaletteValue(six[i]);
}
}  // namespace

bool DecodeSequence(const std::string& path, bool fileMode, size_t limit,
                    const std::function<bool(const uint8_t* upright)>& frame, SequenceFacts& out, bool fUpright) {
  out = SequenceFacts{};
  std::vector<uint8_t> image;
  if (fileMode) {
    if (!InitDecompressor(path.c_str())) {
      out.fault = szDecodeFault.empty() ? FaultMessage(kFaultCannotOpen) : szDecodeFault;
      return false;
    }
  } else {
    std::string err;
    if (!ReadWholeFile(path, image, err, kMaxSequenceBytes)) {
      out.fault = err;
      return false;
    }
    if (!CheckTQMImage(image.data(), image.size(), out.fault) || !InitMemDecompressor(image.data(), image.size())) {
      if (out.fault.empty()) out.fault = szDecodeFault;
      return false;
    }
  }
  const BITMAPINFOHEADER& info = GetInfoHeader();
  out.width = std::clamp<int>(info.biWidth, 0, 320);
  out.height = std::clamp<int>(info.biHeight, 0, 200);
  TakePalette(out);
  std::vector<uint8_t> upright(fUpright ? kPictureBytes : 0);
  while (out.frames < limit) {
    if (fUpright) GetFrameToBuffer(upright.data());
    ++out.frames;
    // Opening has already made frame 1 available, so the callback comes before DecompressFrame. A
    // callback that answers false ends the pass with nothing further decoded.
    if (!frame(fUpright ? upright.data() : GetActiveBuffer()) || !DecompressFrame()) break;
    // Length 0 marks a key image, whose colours must be taken before its frame is handed over.
    if (RecallSize(VecPos) == 0) TakePalette(out);
  }
  out.fault = szDecodeFault;
  CleanUpDecompressor();
  return true;
}
