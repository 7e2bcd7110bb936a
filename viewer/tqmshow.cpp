// tqmshow: finds every *.tqm file of a directory below ../tracks/, loads them whole, and plays
// them one after another in an endless loop on the 320x200 screen: a half-size playback window,
// a strip of quarter-size thumbnails that scrolls up at the right, and a few lines of text. The
// digits set the delay between frames, P pauses, H toggles holding at the end of each file, X
// leaves.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "decoder/vinf.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/input.h"
#include "print/print.h"
#include "screen/support.h"
#include "images/images.h"
#include "viewer/blocks.h"
#include "viewer/options.h"
#include "viewer/reduce.h"

namespace {
constexpr int kMaxFiles = 10;
constexpr int kExitUsage = 1;
constexpr int kExitEnd = 1;         // after X, the same status as after the usage text
constexpr int kExitNoFiles = 255;   // -1 as an 8-bit exit status
constexpr int kExitOutputFailed = 2;

constexpr int kColour = 2;
constexpr int kWidth = kScreenWidth;
constexpr size_t kShownOffset = 60 * kScreenWidth;  // both drawings use copy rows 60 to 199
constexpr int kShownRows = 140;
constexpr int kStripWidth = 100;
constexpr int kStripStep = 40;
// The counter's text holds up to nine digits, two blanks and the end; it starts again at 0
// before it would need ten.
constexpr int32_t kMaxFrameCount = 999'999'999;

// Module state of the viewer.
int32_t d = 900;   // delay after each frame, in milliseconds
int32_t quit = 0;
int32_t hold = 1;  // wait for a key at the end of each file
std::array<char, 80> filepath{};
std::array<char, 80> filename{};
std::array<uint8_t*, kMaxFiles> pvBuffer{};
std::array<uint32_t, kMaxFiles> adwFileLength{};
std::array<std::string, kMaxFiles> aszFileName;
std::array<bool, kMaxFiles> afDamageNoted{};
std::vector<std::string> aszDamage;  // listed once the screen is back in text mode
alignas(64) std::array<uint8_t, kScreenBytes> ScreenBuff1{};  // rows of whole cache lines
uint8_t* CurrentScrBuf = nullptr;
std::array<uint8_t, 768> rgbPalette{};
int32_t frame = 0;
std::array<char, 12> string{};
FindState buffer;

void PrintUsage() { std::fputs(UsageText(), stdout); }

void Print(int column, int row, const char* text) {
  textpr(column, row, kWidth, text, ScreenSurface(), kColour, kScreenBytes);
}

[[noreturn]] void NoFiles(const char* path, const char* pattern) {
  std::printf("No files found matching %s\n", pattern);
  std::fflush(stdout);
  std::fprintf(stderr, "tqmshow: searched %s, that is %s\n", path, DescribeDirectory(path).c_str());
  std::exit(kExitNoFiles);
}

// Finds the files, loads each whole and keeps those the decoder can open. Answers how many were
// kept, at least 1; ends the program when there is none.
int loadtqm(const char* path, const char* pattern) {
  const std::string search = std::string(path) + pattern;
  if (FindFirst(search.c_str(), buffer) != 0) NoFiles(path, pattern);
  int n = 0;
  do {
    const char* name = buffer.szName.c_str();
    if (n == kMaxFiles) {
      std::printf("Not loading %s: at most %d files are played\n", name, kMaxFiles);
      continue;
    }
    std::printf("Loading %s\n", name);
    // Names found here can be longer than 8.3, so paths are not held in 80-character buffers.
    const std::string file = std::string(path) + name;
    // One unreadable file is reported and skipped; Load's own check is for what cannot be foreseen.
    if (const int probe = FileOpenRead(file.c_str()); probe == -1) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", name, FileOpenFault(file.c_str()).c_str());
      continue;
    } else {
      FileClose(probe);
    }
    uint8_t* block = nullptr;
    uint32_t length = 0;
    Load(file.c_str(), &block, &length);
    std::string fault;
    if (!CheckTQMImage(block, length, fault)) {
      delete[] block;  // Load's blocks come from new[]; a refused file is not kept
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", name, fault.c_str());
      continue;
    }
    pvBuffer[static_cast<size_t>(n)] = block;
    adwFileLength[static_cast<size_t>(n)] = length;
    aszFileName[static_cast<size_t>(n)] = name;
    ++n;
  } while (FindNext(buffer) == 0);
  if (n == 0) NoFiles(path, pattern);
  return n;
}

// A reduced copy of a 320 x 140 region (stride 320) with its top-left corner at pixel (x, y):
// the top-left pixel of every step x step block. The rows are independent and go bottom row
// first: the upright copy has just written the region's lower rows, which are still in the
// nearest cache, while its upper rows have been pushed out by the rest of the copy.
void copyscreen(const uint8_t* source, int x, int y, int step) {
  uint8_t* screen = ScreenSurface() + y * kWidth + x;
  const size_t kept = static_cast<size_t>((kWidth + step - 1) / step);
  for (int i = (kShownRows - 1) / step * step; i >= 0; i -= step)
    KeepEveryStep(source + i * kWidth, screen + i / step * kWidth, static_cast<size_t>(step), kept);
}

// The scroll of a band whose rows start `phase` bytes into a 16-byte block; the stride is whole
// blocks, so every row starts at the same phase.
template <size_t phase>
void MoveBandRows(uint8_t* band) {
  static_assert(kWidth % kStoreBlock == 0);
  for (int row = kStripStep; row < kScreenHeight; ++row)
    MoveInBlocks<phase, kStripWidth>(band + (row - kStripStep) * kWidth, band + row * kWidth);
}

template <size_t... phase>
constexpr std::array<void (*)(uint8_t*), sizeof...(phase)> BandMoves(std::index_sequence<phase...>) {
  return {&MoveBandRows<phase>...};
}
constexpr auto kBandMoves = BandMoves(std::make_index_sequence<kStoreBlock>{});

// Scrolls the 100-pixel band from column x up by 40 rows; its bottom 40 rows stay as they were.
// The band at column 200 starts 8 bytes into a block, where 16-byte moves would all straddle
// block boundaries (0.72 us a scroll alone, against 0.46 us with the stores kept within blocks).
void movescreen(int x) {
  uint8_t* band = ScreenSurface() + x;
  kBandMoves[reinterpret_cast<uintptr_t>(band) % kStoreBlock](band);
}

// The frame counter's text in `string`: the value in decimal and two blanks. The counter stays
// below ten digits, so the text fits; it is made once a frame, so without printf.
void CounterText(int32_t value) {
  char* end = std::to_chars(string.data(), string.data() + string.size() - 3, value).ptr;
  end[0] = ' ';
  end[1] = ' ';
  end[2] = '\0';
}

// Plays one file: 0 when it has no further frame, -1 when the run is to end.
int display(const uint8_t* image, size_t length) {
  if (!InitMemDecompressor(image, length)) return 0;
  for (;;) {
    if (QuitRequested()) return -1;
    if (KeyWaiting()) {
      const int key = ReadKey();
      if (key == kKeyQuit) return -1;
      const int code = key & 0xFF;
      if (code >= '0' && code <= '9') {
        d = (code - 48) * 100;
      } else if (code == 'P' || code == 'p') {
        ReadKey();
      } else if (code == 'X' || code == 'x') {
        return -1;
      } else if (code == 'H' || code == 'h') {
        hold ^= 1;
        Print(0, 2, hold ? "FILE END HOLD IS ON " : "FILE END HOLD IS OFF");
        DelayMs(1000);
      }
      // One command per frame: whatever was typed ahead is lost.
      while (KeyWaiting()) {
        if (ReadKey() == kKeyQuit) return -1;
      }
      if (QuitRequested()) return -1;
    }
    GetFrameToBuffer(CurrentScrBuf);
    copyscreen(CurrentScrBuf + kShownOffset, 0, 60, 2);
    movescreen(200);
    copyscreen(CurrentScrBuf + kShownOffset, 200, 160, 4);
    CounterText(frame);
    frame = frame < kMaxFrameCount ? frame + 1 : 0;
    Print(6, 0, string.data());
    Print(47, 30, string.data());
    PlatformFrameDrawn();
    DelayMs(static_cast<uint32_t>(d));
    if (!DecompressFrame()) return 0;
  }
}

// A file that stopped early is listed once, however often it is played.
void NoteDamage(int n) {
  const size_t i = static_cast<size_t>(n);
  if (szDecodeFault.empty() || afDamageNoted[i]) return;
  afDamageNoted[i] = true;
  // The fault text already names the frame ("frame 3: bad frame flags").
  aszDamage.push_back(aszFileName[i] + ": " + szDecodeFault);
}

void SetUpScreen() {
  SetVideoMode(0x13);
  // The first file's colour table, with colour 0 black, serves the whole run.
  InitMemDecompressor(pvBuffer[0], adwFileLength[0]);
  GetTQMPalette(rgbPalette.data(), 256, 0);
  rgbPalette[0] = rgbPalette[1] = rgbPalette[2] = 0;
  SetHardwarePalette(rgbPalette.data(), 256, 0);
  CleanUpDecompressor();
  CurrentScrBuf = ScreenBuff1.data();
  Print(0, 0, "FRAME=");
  Print(0, 1, "FILE =");
  Print(0, 2, "FILE END HOLD IS ON ");
}

void Play(int files) {
  while (!quit) {
    frame = 0;
    for (int n = 0; n < files; ++n) {
      std::snprintf(string.data(), string.size(), "%d", n);
      Print(6, 1, string.data());
      if (display(pvBuffer[static_cast<size_t>(n)], adwFileLength[static_cast<size_t>(n)]) == -1) {
        quit = 1;
        break;
      }
      NoteDamage(n);
      Print(0, 3, "LAST FRAME OF FILE.");
      if (hold) {
        ReadKey();
        if (QuitRequested()) {
          quit = 1;
          break;
        }
      }
      Print(0, 3, "                   ");
    }
    // With hold on, the wait at the end of each file already ends a headless run out of keys.
    if (!hold) PassEnded();
    if (QuitRequested()) quit = 1;
  }
}

bool WriteScreenshot(const std::string& path) {
  IndexedImage image;
  image.width = kScreenWidth;
  image.height = kScreenHeight;
  image.pixels.assign(ScreenSurface(), ScreenSurface() + kScreenBytes);
  const uint8_t* palette = HardwarePalette();
  for (size_t i = 0; i < image.palette.size(); ++i) image.palette[i] = WidenPaletteValue(palette[i]);
  std::string err;
  if (WritePng8(path, image, err)) return true;
  std::fprintf(stderr, "tqmshow: cannot write the screenshot %s: %s\n", path.c_str(), err.c_str());
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  ViewerOptions options;
  if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;
  std::string err;
  if (!options.fDirectory) {
    PrintUsage();
    return kExitUsage;
  }
  if (!CheckDirectoryName(options.szDirectory, err)) {
    std::fprintf(stderr, "tqmshow: refusing the directory name \"%s\": %s; give the name of a directory below ../tracks/\n",
                 options.szDirectory.c_str(), err.c_str());
    return kExitUsage;
  }
  std::snprintf(filepath.data(), filepath.size(), "../tracks/%s/", options.szDirectory.c_str());
  std::snprintf(filename.data(), filename.size(), "*.tqm");

  if (const int status = SessionBegin(options.session, "tqmshow"); status >= 0) return status;

  const int files = loadtqm(filepath.data(), filename.data());
  std::fflush(stdout);
  SetUpScreen();
  Play(files);

  CleanUpDecompressor();
  SetVideoMode(3);
  int status = SessionEnd(options.session, "tqmshow") ? kExitEnd : kExitOutputFailed;
  if (!options.session.szScreenshot.empty() && !WriteScreenshot(options.session.szScreenshot)) status = kExitOutputFailed;
  for (const std::string& line : aszDamage) std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}
