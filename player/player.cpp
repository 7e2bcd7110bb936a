#include "player/player.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "decoder/vinf.h"
#include "images/images.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/window.h"
#include "print/print.h"
#include "screen/support.h"

namespace {
constexpr int kCell = 6;  // the overlay font's cell, in pixels

// Module state of the player.
std::vector<std::string> aszFiles;
std::vector<bool> afLeftOut;
std::vector<bool> afDamageNoted;
std::vector<std::string> aszDamage;  // listed at the end
std::vector<uint8_t> abImage;        // the current file, which the decoder reads in place
int iFile = 0;
int iWidth = 0;
int iHeight = 0;
int iFrame = 0;       // the current frame, from 0
int iLastFrame = -1;  // the file's last sound frame, once reached
uint32_t dwDelay = 100;
bool fPaused = false;
bool fCounter = true;
bool fQuit = false;
bool fNextFile = false;  // leave the current file for iFile
std::array<uint8_t, kScreenBytes> abUpright{};
std::vector<uint8_t> abPicture;  // iWidth x iHeight, top row first
std::array<uint8_t, 768> abPalette{};
uint8_t bInk = 255;   // the palette's lightest entry, for the counter
uint8_t bPaper = 0;   // and its darkest, behind it

void Report(const std::string& file, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "tqm: %s: %s\n", file.c_str(), what.c_str());
}

void ChooseCounterColours() {
  int lightest = -1;
  int darkest = INT_MAX;
  for (int i = 0; i < 256; ++i) {
    const size_t k = 3 * static_cast<size_t>(i);
    const int light = abPalette[k] + abPalette[k + 1] + abPalette[k + 2];
    if (light > lightest) lightest = light, bInk = static_cast<uint8_t>(i);
    if (light < darkest) darkest = light, bPaper = static_cast<uint8_t>(i);
  }
}

// Reads, checks and opens file i: false, reported and left out from now on, when it cannot be.
bool OpenFile(int i) {
  const std::string& name = aszFiles[static_cast<size_t>(i)];
  std::string fault;
  if (!ReadWholeFile(name, abImage, fault, kMaxSequenceBytes) || !CheckTQMImage(abImage.data(), abImage.size(), fault) ||
      !InitMemDecompressor(abImage.data(), abImage.size())) {
    Report(name, fault.empty() ? szDecodeFault : fault);
    afLeftOut[static_cast<size_t>(i)] = true;
    return false;
  }
  const BITMAPINFOHEADER& info = GetInfoHeader();
  iWidth = std::clamp<int>(info.biWidth, 1, kScreenWidth);
  iHeight = std::clamp<int>(info.biHeight, 1, kScreenHeight);
  abPicture.assign(static_cast<size_t>(iWidth) * static_cast<size_t>(iHeight), 0);
  GetTQMPalette(abPalette.data(), 256, 0);
  SetHardwarePalette(abPalette.data(), 256, 0);
  ChooseCounterColours();
  std::fill_n(ScreenSurface(), kScreenBytes, uint8_t{0});
  WindowShowPart(iWidth, iHeight);
  WindowSetTitle(name + " - tqm play");
  GetFrameToBuffer(abUpright.data());
  iFrame = 0;
  iLastFrame = -1;
  return true;
}

// A file that stopped early is listed once, however often it is played.
void NoteDamage() {
  const size_t i = static_cast<size_t>(iFile);
  if (szDecodeFault.empty() || afDamageNoted[i]) return;
  afDamageNoted[i] = true;
  aszDamage.push_back(aszFiles[i] + ": " + szDecodeFault);
}

// On to the next frame: false at the file's end, or at a frame that cannot be decoded. The
// upright copy is taken here, as a frame becomes current: a frame advance that answers 0 has
// already given the frame buffer over to the next frame.
bool Advance() {
  if (iFrame == iLastFrame) return false;
  if (!DecompressFrame()) {
    iLastFrame = iFrame;
    NoteDamage();
    return false;
  }
  GetFrameToBuffer(abUpright.data());
  ++iFrame;
  return true;
}

// Frames are coded against the one before, so going back decodes again from the key image.
void SeekTo(int target) {
  if (target < iFrame) {
    InitMemDecompressor(abImage.data(), abImage.size());
    GetFrameToBuffer(abUpright.data());
    iFrame = 0;
  }
  while (iFrame < target && Advance()) {
  }
}

void Show() {
  // The picture stands at the foot of the upright copy.
  const size_t top = static_cast<size_t>(kScreenHeight - iHeight);
  uint8_t* surface = ScreenSurface();
  for (size_t y = 0; y < static_cast<size_t>(iHeight); ++y) {
    const uint8_t* row = abUpright.data() + (top + y) * kScreenWidth;
    std::copy_n(row, iWidth, abPicture.begin() + static_cast<std::ptrdiff_t>(y * static_cast<size_t>(iWidth)));
    std::copy_n(row, iWidth, surface + y * kScreenWidth);
  }
  if (fCounter) {
    const std::string text = std::to_string(iFrame + 1) + "/" + std::to_string(NumFrames) + (fPaused ? " PAUSED" : "");
    const int boxWidth = std::min<int>(kScreenWidth, static_cast<int>(text.size()) * kCell + 1);
    for (int y = 0; y < kCell; ++y) std::fill_n(surface + y * kScreenWidth, boxWidth, bPaper);
    maskpr(0, 0, kScreenWidth, text.c_str(), surface, bInk, kScreenBytes);
  }
  PlatformPictureDrawn(abPicture.data(), abPicture.size());
}

// The next file that is not left out, one way or the other; -1 when there is none.
int NextFile(int from, int step) {
  const int n = static_cast<int>(aszFiles.size());
  for (int k = 1; k <= n; ++k) {
    const int i = ((from + step * k) % n + n) % n;
    if (!afLeftOut[static_cast<size_t>(i)]) return i;
  }
  return -1;
}

void GoToFile(int step) {
  const int i = NextFile(iFile, step);
  if (i < 0) return;
  iFile = i;
  fNextFile = true;
}

// Acts on one key; the frame to show may change.
void Command(int key) {
  if (key == kKeyQuit) {
    fQuit = true;
    return;
  }
  switch (key) {
    case kKeyLeft: fPaused = true; SeekTo(std::max(iFrame - 1, 0)); return;
    case kKeyRight: fPaused = true; Advance(); return;
    case kKeyHome: SeekTo(0); return;
    case kKeyEnd: SeekTo(INT_MAX); return;
    default: break;
  }
  const int code = key & 0xFF;
  if (key > 0xFF || code == 0) return;
  if (code >= '0' && code <= '9') {
    dwDelay = static_cast<uint32_t>(code - '0') * 100;
  } else if (code == ' ') {
    fPaused = !fPaused;
  } else if (code == 'P' || code == 'p') {
    if (ReadKey() == kKeyQuit) fQuit = true;
  } else if (code == 'N' || code == 'n') {
    GoToFile(1);
  } else if (code == 'B' || code == 'b') {
    GoToFile(-1);
  } else if (code == 'C' || code == 'c') {
    fCounter = !fCounter;
  } else if (code == 'Q' || code == 'q' || code == 'X' || code == 'x' || code == 27) {
    fQuit = true;
  }
}

// Plays the current file until it ends, another file is asked for, or the user leaves.
void PlayFile() {
  fNextFile = false;
  Show();
  for (;;) {
    // One key a frame, so that each step shows; a pause waits for the next.
    if (KeyWaiting() || fPaused) {
      Command(ReadKey());
    } else {
      DelayMs(dwDelay);
      if (!Advance()) {
        const int from = iFile;
        GoToFile(1);
        if (iFile <= from) PassEnded();
      }
    }
    if (fQuit || fNextFile || QuitRequested()) return;
    Show();
  }
}

bool WriteScreenshot(const std::string& path) {
  IndexedImage image;
  image.width = iWidth;
  image.height = iHeight;
  image.pixels = abPicture;
  const uint8_t* palette = HardwarePalette();
  for (size_t i = 0; i < image.palette.size(); ++i) image.palette[i] = WidenPaletteValue(palette[i]);
  std::string err;
  if (WritePng8(path, image, err)) return true;
  Report(path, "cannot write the screenshot: " + err);
  return false;
}
}  // namespace

int PlayFiles(const PlayerOptions& options) {
  aszFiles = options.files;
  afLeftOut.assign(aszFiles.size(), false);
  afDamageNoted.assign(aszFiles.size(), false);
  aszDamage.clear();
  dwDelay = options.dwDelayMs;
  fCounter = options.fCounter;
  fPaused = false;
  fQuit = false;
  // Every file is looked at before the window opens, so that refusals come first; each is read
  // again when its turn comes, and only the current one is kept.
  bool any = false;
  for (iFile = 0; iFile < static_cast<int>(aszFiles.size()); ++iFile) any = OpenFile(iFile) || any;
  bool played = false;
  if (any) {
    iFile = NextFile(-1, 1);
    SetVideoMode(0x13);
    while (!fQuit && !QuitRequested() && iFile >= 0) {
      if (OpenFile(iFile)) {
        played = true;
        PlayFile();
      } else {
        iFile = NextFile(iFile, 1);
      }
    }
    CleanUpDecompressor();
  }
  int status = std::find(afLeftOut.begin(), afLeftOut.end(), true) != afLeftOut.end() || !aszDamage.empty() ? 1 : 0;
  if (played && !options.szScreenshot.empty() && !WriteScreenshot(options.szScreenshot)) status = 1;
  if (any) SetVideoMode(3);
  for (const std::string& line : aszDamage) std::fprintf(stderr, "tqm: %s\n", line.c_str());
  return status;
}
