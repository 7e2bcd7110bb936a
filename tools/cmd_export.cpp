// tqm export: every frame of a sequence as raw bytes, numbered PNG files or an animated GIF.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/frame.h"
#include "platform/files.h"
#include "tools/commands.h"
#include "images/images.h"
#include "tools/decode_sequence.h"

namespace {
constexpr const char* kHelp =
    "usage: tqm export FILE -o OUT [--vga] [--file-mode] [--salvage] [--delay MS]\n"
    "\n"
    "Decodes every frame of FILE.\n"
    "  -o OUT.raw        200 rows of 320 bytes per frame, top row first, frames back to back\n"
    "  -o NAME%04d.png   one palettised PNG per frame, numbered from 1, cropped to the picture\n"
    "  -o OUT.gif        an animated GIF of the cropped pictures, looping forever\n"
    "  --vga             colours as the original display showed them (6-bit palette)\n"
    "  --file-mode       stream the file through 16384-byte buffers instead of loading it whole\n"
    "  --salvage         on a damaged file, write the frames that decoded soundly\n"
    "  --delay MS        GIF frame delay in milliseconds (default 100)\n";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The file name of frame n from a pattern with exactly one %d conversion (flags 0 and a width
// allowed) and %% for a per cent sign. The pattern is never handed to printf itself.
bool FrameName(std::string_view pattern, int n, std::string& out) {
  out.clear();
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (++i < pattern.size() && pattern[i] == '%') {
      out += '%';
      continue;
    }
    bool zero = false;
    if (i < pattern.size() && pattern[i] == '0') {
      zero = true;
      ++i;
    }
    int width = 0;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9' && width < 100)
      width = width * 10 + (pattern[i++] - '0');
    if (i >= pattern.size() || pattern[i] != 'd' || width > 20) return false;
    std::string digits = std::to_string(n);
    while (static_cast<int>(digits.size()) < width) digits.insert(0, 1, zero ? '0' : ' ');
    out += digits;
    ++conversions;
  }
  return conversions == 1;
}

IndexedImage Crop(const SequenceFacts& seq, const uint8_t* upright, bool vga) {
  IndexedImage img;
  img.width = seq.width;
  img.height = seq.height;
  img.palette = vga ? seq.vgaPalette : seq.palette;
  img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  // The picture stands at the foot of the upright copy: its top row is copy row 200 - height.
  const size_t top = 200 - static_cast<size_t>(img.height);
  for (size_t y = 0; y < static_cast<size_t>(img.height); ++y)
    std::copy_n(upright + (top + y) * 320, img.width,
                img.pixels.begin() + static_cast<std::ptrdiff_t>(y * static_cast<size_t>(img.width)));
  return img;
}
}  // namespace

int CmdExport(int argc, char** argv) {
  std::string input;
  std::string output;
  bool vga = false;
  bool fileMode = false;
  bool salvage = false;
  int delay = 100;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if ((a == "-o" || a == "--output") && hasValue) {
      output = argv[++i];
    } else if (a == "--vga") {
      vga = true;
    } else if (a == "--file-mode") {
      fileMode = true;
    } else if (a == "--salvage") {
      salvage = true;
    } else if (a == "--delay" && hasValue) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 0 || v > 655350) {
        std::fprintf(stderr, "tqm export: --delay takes milliseconds from 0 to 655350\n");
        return 2;
      }
      delay = static_cast<int>(v);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "tqm export: unknown or incomplete option '%s'\n%s", argv[i], kHelp);
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      std::fprintf(stderr, "tqm export: one input file only\n%s", kHelp);
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  enum class Kind { Raw, Png, Gif } kind;
  std::string probe;
  if (EndsWith(output, ".raw")) {
    kind = Kind::Raw;
  } else if (EndsWith(output, ".gif")) {
    kind = Kind::Gif;
  } else if (EndsWith(output, ".png")) {
    if (!FrameName(output, 1, probe)) {
      std::fprintf(stderr, "tqm export: a PNG output needs one frame number in its name, as frame%%04d.png\n");
      return 2;
    }
    kind = Kind::Png;
  } else {
    std::fprintf(stderr, "tqm export: the output must end in .raw, .png or .gif\n");
    return 2;
  }

  // A first pass finds where the sequence is sound, keeping nothing; the second writes those frames
  // as it decodes them, so no output is begun for a file that is refused.
  SequenceFacts seq;
  if (!DecodeSequence(input, fileMode, SIZE_MAX, [](const uint8_t*) { return true; }, seq)) {
    ReportError(input.c_str(), seq.fault.c_str());
    return 1;
  }
  const size_t sound = seq.frames;
  if (!seq.fault.empty()) {
    if (!salvage) {
      ReportError(input.c_str(), (seq.fault + " (nothing written; --salvage writes the frames before it)").c_str());
      return 1;
    }
    ReportError(input.c_str(), (seq.fault + "; wrote the " + std::to_string(sound) + " frames before it").c_str());
  }
  std::string err;
  bool ok = true;
  std::string failed = output;
  AtomicFile raw;
  std::vector<IndexedImage> images;   // GIF: the cropped pictures, written together at the end
  std::vector<std::string> written;   // PNG: the files made so far, removed again on a failure
  if (kind == Kind::Raw) ok = AtomicOpen(raw, output, err);
  const auto writeFrame = [&](const uint8_t* upright) {
    if (kind == Kind::Raw) {
      ok = AtomicWrite(raw, upright, kPictureBytes);
      if (!ok) err = "write error";
    } else if (kind == Kind::Gif) {
      images.push_back(Crop(seq, upright, vga));
    } else {
      std::string name;
      FrameName(output, static_cast<int>(written.size() + 1), name);
      ok = WritePng8(name, Crop(seq, upright, vga), err);
      if (ok) written.push_back(name);
      else failed = name;
    }
    return ok;
  };
  SequenceFacts again;
  if (ok && !DecodeSequence(input, fileMode, sound, writeFrame, again)) {
    ok = false;
    err = again.fault;
    failed = input;
  }
  if (ok && kind == Kind::Raw) ok = AtomicCommit(raw, err);
  if (ok && kind == Kind::Gif) ok = WriteGifAnimation(output, images, delay, err);
  if (!ok)
    for (const std::string& name : written) std::remove(name.c_str());
  if (!ok) {
    ReportError(failed.c_str(), err.c_str());
    return 1;
  }
  return 0;
}
