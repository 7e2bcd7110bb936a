// The page's picture view: one sequence at a time, each frame the whole picture alone, cropped and
// upright, in the file's own 8-bit colours (what `tqm export` writes). The page copies a file into
// PictureBuffer, opens it, and seeks to any frame; going back decodes again from the key image.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/frame.h"
#include "decoder/vinf.h"

namespace {
std::vector<uint8_t> abImage;      // the open file, which memory mode reads in place
std::string szFault;               // why the file is refused, or where it stops; empty when sound
int iFrames = 0;                   // frames that decode soundly, the key image included
int iCurrent = 0;                  // the frame the decoder holds
int iWidth = 0;
int iHeight = 0;
std::array<uint8_t, 768> abPalette{};
std::array<uint8_t, kPictureBytes> abUpright{};
std::vector<uint8_t> abPicture;    // width * height, top row first

bool Reopen() {
  iCurrent = 0;
  return InitMemDecompressor(abImage.data(), abImage.size()) == 1;
}

void Crop() {
  GetFrameToBuffer(abUpright.data());
  // The picture stands at the foot of the upright copy: its top row is copy row 200 - height.
  const size_t top = kMaxHeight - static_cast<size_t>(iHeight);
  const size_t width = static_cast<size_t>(iWidth);
  for (size_t y = 0; y < static_cast<size_t>(iHeight); ++y)
    std::copy_n(abUpright.begin() + static_cast<std::ptrdiff_t>((top + y) * kStride), width,
                abPicture.begin() + static_cast<std::ptrdiff_t>(y * width));
}
}  // namespace

extern "C" {
// Room for a file of `length` bytes (at most the longest a sequence can fill); null when too long.
EMSCRIPTEN_KEEPALIVE uint8_t* PictureBuffer(uint32_t length) {
  if (length > kMaxSequenceBytes) return nullptr;
  CleanUpDecompressor();
  abImage.assign(length, 0);
  return abImage.data();
}

// Opens the file in PictureBuffer and finds how many of its frames decode soundly. 1 when at
// least the key image can be shown, 0 when the file is refused (PictureFault says why).
EMSCRIPTEN_KEEPALIVE int PictureOpen() {
  iFrames = 0;
  szFault.clear();
  if (!CheckTQMImage(abImage.data(), abImage.size(), szFault)) return 0;
  if (!Reopen()) {
    szFault = szDecodeFault;
    return 0;
  }
  const BITMAPINFOHEADER& info = GetInfoHeader();
  iWidth = std::clamp<int>(info.biWidth, 0, static_cast<int>(kMaxWidth));
  iHeight = std::clamp<int>(info.biHeight, 0, static_cast<int>(kMaxHeight));
  abPicture.assign(static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight), 0);
  for (size_t i = 0; i < 256; ++i) {
    abPalette[3 * i] = WinCTAB[i].rgbRed;
    abPalette[3 * i + 1] = WinCTAB[i].rgbGreen;
    abPalette[3 * i + 2] = WinCTAB[i].rgbBlue;
  }
  iFrames = 1;
  while (DecompressFrame()) ++iFrames;
  szFault = szDecodeFault;
  Reopen();
  Crop();
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* PictureFault() { return szFault.c_str(); }
EMSCRIPTEN_KEEPALIVE int PictureFrames() { return iFrames; }
EMSCRIPTEN_KEEPALIVE int PictureWidth() { return iWidth; }
EMSCRIPTEN_KEEPALIVE int PictureHeight() { return iHeight; }
EMSCRIPTEN_KEEPALIVE const uint8_t* PicturePalette() { return abPalette.data(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* PicturePixels() { return abPicture.data(); }

// Makes frame n (0 the key image) current, within the sound frames, and crops it into
// PicturePixels. Answers the frame now shown.
EMSCRIPTEN_KEEPALIVE int PictureSeek(int n) {
  if (iFrames == 0) return 0;
  n = std::clamp(n, 0, iFrames - 1);
  if (n < iCurrent) Reopen();
  while (iCurrent < n && DecompressFrame()) ++iCurrent;
  Crop();
  return iCurrent;
}
}
