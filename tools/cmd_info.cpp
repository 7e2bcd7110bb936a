// tqm info: what a sequence holds and what is wrong with it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "clean/clean.h"
#include "cli/cli.h"
#include "decoder/faults.h"
#include "decoder/vinf.h"
#include "platform/files.h"
#include "tools/commands.h"

namespace {
// Inspect fills this stage by stage and both printers read it. A file refused early keeps the
// defaults of the stages it never reached, such as a frame count of 0.
struct Facts {
  std::string file;
  bool readable = false;
  int width = 0;
  int height = 0;
  int frames = 0;
  int keys = 0;
  bool rle8 = false;
  int colours = 0;
  uint64_t total = 0;
  uint32_t largest = 0;
  bool streamable = true;
  std::vector<int> keyFrames;     // frame of each key image, frame 1 first
  std::vector<int> newColours;    // key frames whose colour table differs from the one before
  std::vector<std::string> problems;
  CleanReport clean;  // checked only when there is no problem and it is asked for
};

// Reads the file, checks its container, decodes every frame and last checks cleanliness. A failure
// up to opening the decoder returns at once with its problem recorded, so the picture fields stay
// zero.
Facts Inspect(const std::string& path, bool checkClean) {
  Facts f;
  f.file = path;
  std::vector<uint8_t> image;
  std::string err;
  if (!ReadWholeFile(path, image, err, kMaxSequenceBytes)) {
    f.problems.push_back(err);
    return f;
  }
  f.readable = true;
  f.problems = ListContainerFaults(image.data(), image.size());
  if (!f.problems.empty()) return f;
  if (!InitMemDecompressor(image.data(), image.size())) {
    f.problems.push_back(szDecodeFault);
    return f;
  }
  const BITMAPINFOHEADER& info = GetInfoHeader();
  f.width = info.biWidth;
  f.height = info.biHeight;
  f.frames = NumFrames;
  f.keys = NumKeys;
  f.rle8 = info.biCompression != 0;
  // A colour table entry is a four-byte RGBQUAD, so a table of 1024 bytes counts as 256 colours.
  f.colours = PaletteSize(info) / 4;
  // The sums start at frame 2. A later key image has length 0 here and adds nothing: lengths 500,
  // 0 and 700 give a total of 1200 and a largest of 700.
  for (int i = 2; i <= NumFrames; ++i) {
    const uint16_t length = RecallSize(i);
    f.total += length;
    f.largest = std::max<uint32_t>(f.largest, length);
    if (length > kStreamBufferSize) f.streamable = false;
  }
  for (int k = 1; k <= NumKeys; ++k) f.keyFrames.push_back(PosKey[static_cast<size_t>(k)]);
  // This must be a copy, since decoding a later key image replaces the colours in WinCTAB.
  std::array<RGBQUAD, 256> colours = WinCTAB;
  // The fourth byte of an RGBQUAD carries no colour, so a difference there does not count.
  const auto same = [](const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
  };
  // Frame 1 is ready once the decoder is open, so the first call here moves on to frame 2. The
  // loop ends after the last frame or at a fault, which the code below tells apart.
  while (DecompressFrame()) {
    if (RecallSize(VecPos) != 0) continue;
    // The comparison is with the key image just before, not with the first: tables A, B, A list
    // both the second and the third key frame.
    if (!std::equal(colours.begin(), colours.end(), WinCTAB.begin(), same)) f.newColours.push_back(VecPos);
    colours = WinCTAB;
  }
  // A sequence cut short stops at its first incomplete record; any other fault stopped it before.
  const int complete = GetCompleteFrames();
  // With 10 frames promised and 6 complete, a stop at frame 7 is the cut itself and is reported
  // once, by the truncation message. A stop at frame 4 is a separate fault, and both are listed.
  if (!szDecodeFault.empty() && wFaultFrame != complete + 1) f.problems.push_back(szDecodeFault);
  if (complete < NumFrames)
    f.problems.push_back(FaultMessage(kFaultTruncated, complete, NumFrames));
  CleanUpDecompressor();
  if (f.problems.empty() && checkClean) {
    f.clean = CheckClean(image);
    // An unsound result becomes a problem too, so CmdInfo counts the file as damaged rather than
    // unclean.
    if (!f.clean.fSound) f.problems.push_back(f.clean.szFault);
  }
  return f;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where char is signed, a byte of 0x80 or more would be negative and be taken for a control
    // character below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonNumbers(const std::vector<int>& numbers) {
  std::string out = "[";
  for (size_t i = 0; i < numbers.size(); ++i) out += (i ? ", " : "") + std::to_string(numbers[i]);
  return out + "]";
}

void PrintText(const Facts& f) {
  std::printf("%s:\n", f.file.c_str());
  // A file can be readable yet refused by the container check or the decoder; its frame count is
  // then 0 and its problems are printed without a picture section.
  if (f.readable && f.frames > 0) {
    std::printf("  picture     %d x %d\n", f.width, f.height);
    std::printf("  frames      %d (%d key image%s)\n", f.frames, f.keys, f.keys == 1 ? "" : "s");
    std::printf("  key image   %s\n", f.rle8 ? "RLE8" : "raw");
    std::printf("  key frames  ");
    for (size_t i = 0; i < f.keyFrames.size(); ++i) {
      const int k = f.keyFrames[i];
      const bool recoloured = std::find(f.newColours.begin(), f.newColours.end(), k) != f.newColours.end();
      std::printf("%s%d%s", i ? ", " : "", k, recoloured ? " (new colours)" : "");
    }
    std::printf("\n");
    std::printf("  colours     %d\n", f.colours);
    std::printf("  records     %llu bytes in all, largest %u\n", static_cast<unsigned long long>(f.total), f.largest);
    std::printf("  file mode   %s\n", f.streamable ? "every record fits a 16384-byte stream buffer"
                                                   : "a record does not fit a 16384-byte stream buffer");
  }
  if (f.problems.empty()) std::printf("  problems    none\n");
  for (const std::string& p : f.problems) std::printf("  problem     %s\n", p.c_str());
  if (!f.clean.fSound) return;
  std::printf("  clean       %s\n", IsClean(f.clean) ? "yes" : "no");
  for (const CleanFinding& u : f.clean.unclean) std::printf("  unclean     %s\n", CleanFindingText(u).c_str());
  for (const std::string& n : f.clean.notes) std::printf("  note        %s\n", n.c_str());
}

// Writes the same keys even for a file that could not be read. The comma is left out after the
// last object, as JSON allows none before the closing bracket.
void PrintJson(const Facts& f, bool last) {
  std::printf("  {\"file\": %s, \"width\": %d, \"height\": %d, \"frames\": %d, \"keys\": %d, "
              "\"key_compression\": \"%s\", \"colours\": %d, \"records_total\": %llu, \"record_max\": %u, "
              "\"fits_stream_buffer\": %s, \"key_frames\": %s, \"new_colours\": %s, \"problems\": [",
              JsonString(f.file).c_str(), f.width, f.height, f.frames, f.keys, f.rle8 ? "rle8" : "raw", f.colours,
              static_cast<unsigned long long>(f.total), f.largest, f.streamable ? "true" : "false",
              JsonNumbers(f.keyFrames).c_str(), JsonNumbers(f.newColours).c_str());
  for (size_t i = 0; i < f.problems.size(); ++i)
    std::printf("%s%s", i ? ", " : "", JsonString(f.problems[i]).c_str());
  // A damaged file is neither clean nor unclean.
  std::printf("], \"clean\": %s, \"unclean\": [", f.clean.fSound ? (IsClean(f.clean) ? "true" : "false") : "null");
  for (size_t i = 0; i < f.clean.unclean.size(); ++i) {
    const CleanFinding& u = f.clean.unclean[i];
    std::printf("%s{\"frame\": %u, \"rule\": %s, \"detail\": %s}", i ? ", " : "", unsigned{u.wFrame},
                JsonString(u.szRule).c_str(), JsonString(u.szDetail).c_str());
  }
  std::printf("], \"notes\": [");
  for (size_t i = 0; i < f.clean.notes.size(); ++i)
    std::printf("%s%s", i ? ", " : "", JsonString(f.clean.notes[i]).c_str());
  std::printf("]}%s\n", last ? "" : ",");
}
}  // namespace

int CmdInfo(int argc, char** argv) {
  bool json = false;
  bool strict = false;
  bool noClean = false;
  std::vector<std::string> files;
  CLI::App app{"For each file: picture size, frame count, key count, key image compression (raw or RLE8), "
               "colour-table entries, the frames of the key images (and where their colours change), "
               "total and largest record length, whether every record fits a 16384-byte stream buffer, "
               "every problem found, and whether a sound file is clean: whether it plays the same pictures "
               "in every decoder (each broken rule on an 'unclean' line). Answers 0, or 1 when a file is "
               "damaged or cannot be read.",
               "tqm info"};
  CliSetUp(app);
  app.add_option("FILE", files, "the sequences")->required();
  app.add_flag("--json", json, "one JSON array with an object per file");
  // The pointer is kept for excludes below: --strict judges by the clean check that --no-clean
  // skips.
  auto* strictFlag = app.add_flag("--strict", strict, "answer 3 when every file is sound but one is not clean");
  app.add_flag("--no-clean", noClean,
               "only decode every frame to check that the file is sound, without the slower clean check "
               "(no clean line; in JSON \"clean\": null)")
      ->excludes(strictFlag);
  if (const int status = CliParse(app, argc, argv); status >= 0) return status;
  bool damaged = false;
  bool unclean = false;
  if (json) std::printf("[\n");
  for (size_t i = 0; i < files.size(); ++i) {
    const Facts f = Inspect(files[i], !noClean);
    // Problems go to standard error as well as into the report, so standard output still holds one
    // whole JSON array.
    for (const std::string& p : f.problems) ReportError(f.file.c_str(), p.c_str());
    damaged = damaged || !f.problems.empty();
    unclean = unclean || (f.clean.fSound && !IsClean(f.clean));
    if (json)
      PrintJson(f, i + 1 == files.size());
    else
      PrintText(f);
  }
  if (json) std::printf("]\n");
  // Damage outranks uncleanness: with --strict, one damaged file and one unclean file answer 1,
  // not 3.
  return damaged ? 1 : strict && unclean ? 3 : 0;
}
