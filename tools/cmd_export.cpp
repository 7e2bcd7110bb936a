// tqm export: every frame of a sequence as raw bytes, RGB pictures, numbered PNG files or an
// animated GIF, to files or to standard output, decoding the sequence once.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "images/images.h"
#include "platform/files.h"
#include "screen/frame.h"
#include "tools/commands.h"
#include "tools/decode_sequence.h"

namespace {
enum class Format { Raw, Rgb24, Png, Gif };

// The format an output name asks for by its extension, in any case.
bool FormatOfName(std::string_view name, Format& format) {
  std::string ext(name.substr(name.size() >= 4 ? name.size() - 4 : 0));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".raw") format = Format::Raw;
  else if (ext == ".rgb") format = Format::Rgb24;
  else if (ext == ".png") format = Format::Png;
  else if (ext == ".gif") format = Format::Gif;
  else return false;
  return true;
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

// Where frames go: a temporary beside the output that appears under its name only once every
// frame is written, or standard output, which takes them as they come.
struct Sink {
  bool fStdout = false;
  AtomicFile file;
};

bool Put(Sink& sink, const void* data, size_t size) {
  return sink.fStdout ? WriteFully(STDOUT_FILENO, data, size) : AtomicWrite(sink.file, data, size);
}

// The picture in its colours, red, green and blue a pixel.
void ToRgb(const IndexedImage& picture, std::vector<uint8_t>& rgb) {
  rgb.resize(picture.pixels.size() * 3);
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    std::copy_n(picture.palette.begin() + 3 * picture.pixels[i], 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * i));
}
}  // namespace

int CmdExport(int argc, char** argv) {
  std::string input;
  std::string output;
  std::string formatName;
  bool vga = false;
  bool fileMode = false;
  bool salvage = false;
  int delay = 100;
  CLI::App app{"Decodes every frame of FILE.", "tqm export"};
  CliSetUp(app);
  app.add_option("FILE", input, "the sequence")->required();
  app.add_option("-o,--output", output,
                 "OUT.raw: 200 rows of 320 bytes a frame, top row first, frames back to back; OUT.rgb: the "
                 "picture in its colours, 3 bytes a pixel; NAME%04d.png: one palettised PNG a frame, numbered "
                 "from 1; OUT.gif: an animated GIF looping forever; -: standard output, with --format")
      ->required()
      ->type_name("OUT");
  app.add_option("--format", formatName, "raw, rgb24, png or gif, whatever the output's name ends in")
      ->check(CLI::IsMember({"raw", "rgb24", "png", "gif"}));
  app.add_flag("--vga", vga, "colours as the original display showed them (6-bit palette)");
  app.add_flag("--file-mode", fileMode, "stream the file through 16384-byte buffers instead of loading it whole");
  app.add_flag("--salvage", salvage, "on a damaged file, write the frames that decoded soundly");
  app.add_option("--delay", delay, "GIF frame delay in milliseconds (default 100)")
      ->type_name("MS")
      ->check(CliWholeNumber("milliseconds", 0, 655350));
  app.footer("PNG and GIF pictures and RGB frames are cropped to the picture, W x H as tqm info gives it.\n"
             "For example: tqm export walk.tqm -o - --format rgb24 | ffmpeg -f rawvideo -pix_fmt rgb24 -s WxH -i - walk.mp4\n");
  if (const int status = CliParse(app, argc, argv); status >= 0) return status;

  Sink sink;
  sink.fStdout = output == "-";
  Format format = Format::Raw;
  if (!formatName.empty()) {
    constexpr std::pair<std::string_view, Format> kNames[] = {
        {"raw", Format::Raw}, {"rgb24", Format::Rgb24}, {"png", Format::Png}, {"gif", Format::Gif}};
    for (const auto& [name, f] : kNames)
      if (name == formatName) format = f;
  } else if (sink.fStdout) {
    return CliUsageError(app, "standard output needs --format raw, rgb24 or gif");
  } else if (!FormatOfName(output, format)) {
    return CliUsageError(app, "the output must end in .raw, .rgb, .png or .gif, or --format names its format");
  }
  std::string probe;
  if (format == Format::Png && sink.fStdout)
    return CliUsageError(app, "PNG frames go to numbered files, not to standard output");
  if (format == Format::Png && !FrameName(output, 1, probe))
    return CliUsageError(app, "a PNG output needs one frame number in its name, as frame%04d.png");
  if (sink.fStdout && ::isatty(STDOUT_FILENO) != 0)
    return CliUsageError(app, "refusing to write frames to a terminal: send standard output to a file or a pipe");
  if (!sink.fStdout && format != Format::Png && SameFile(input, output))
    return CliUsageError(app, output + " is the input: give another output");

  std::string err;
  std::string failed = output;
  if (!sink.fStdout && format != Format::Png && format != Format::Gif && !AtomicOpen(sink.file, output, err)) {
    ReportError(output.c_str(), err.c_str());
    return 1;
  }
  // Frames are written as they decode; whatever is not committed at the end is removed again.
  bool ok = true;
  SequenceFacts seq;
  std::vector<IndexedImage> pictures;                  // GIF: the cropped pictures, encoded at the end
  std::vector<std::unique_ptr<AtomicFile>> pngFiles;  // PNG: one finished temporary a frame
  std::vector<uint8_t> bytes;
  // Raw frames to standard output are written from the frame buffer itself, its rows gathered
  // top row first, so that no frame is copied on the way.
  const bool fRows = format == Format::Raw && sink.fStdout;
  const auto writeFrame = [&](const uint8_t* upright) {  // with fRows, the frame buffer itself
    if (fRows) {
      std::array<iovec, kMaxHeight> rows;
      for (size_t r = 0; r < rows.size(); ++r)
        rows[r] = {const_cast<uint8_t*>(upright + kStride * (rows.size() - 1 - r)), kStride};  // writev only reads
      ok = WriteFullyGathered(STDOUT_FILENO, rows);
    } else if (format == Format::Raw) {
      ok = Put(sink, upright, kPictureBytes);
    } else if (format == Format::Rgb24) {
      ToRgb(Crop(seq, upright, vga), bytes);
      ok = Put(sink, bytes.data(), bytes.size());
    } else if (format == Format::Gif) {
      pictures.push_back(Crop(seq, upright, vga));
    } else {
      std::string name;
      FrameName(output, static_cast<int>(pngFiles.size() + 1), name);
      auto file = std::make_unique<AtomicFile>();
      ok = EncodePng8(Crop(seq, upright, vga), bytes, err) && AtomicOpen(*file, name, err) &&
           AtomicWrite(*file, bytes.data(), bytes.size()) && AtomicClose(*file, err);
      pngFiles.push_back(std::move(file));
      if (!ok) failed = name;
    }
    if (!ok && err.empty()) err = sink.fStdout ? "cannot write to standard output" : "write error";
    return ok;
  };
  if (!DecodeSequence(input, fileMode, SIZE_MAX, writeFrame, seq, !fRows)) {
    ReportError(input.c_str(), seq.fault.c_str());
    return 1;
  }
  if (!ok) {
    ReportError(failed.c_str(), err.c_str());
    return 1;
  }
  // Standard output, a device or a FIFO has taken the frames as they came.
  const bool streamed = (sink.fStdout || sink.file.fDirect) && format != Format::Gif;
  if (!seq.fault.empty()) {
    const std::string sound = std::to_string(seq.frames) + " frames before it";
    if (!salvage) {
      const std::string what = streamed ? " (" + (sink.fStdout ? std::string("standard output") : output) + " has the " + sound + "; --salvage accepts them)"
                                        : " (nothing written; --salvage writes the frames before it)";
      ReportError(input.c_str(), (seq.fault + what).c_str());
      return 1;
    }
    ReportError(input.c_str(), (seq.fault + "; wrote the " + sound).c_str());
  }
  if (format == Format::Gif) {
    ok = EncodeGifAnimation(pictures, delay, bytes, err) &&
         (sink.fStdout ? Put(sink, bytes.data(), bytes.size()) : WriteFileAtomic(output, bytes.data(), bytes.size(), err));
    if (!ok && err.empty()) err = "cannot write to standard output";
  } else if (format == Format::Png) {
    size_t committed = 0;
    while (ok && committed < pngFiles.size()) {
      ok = AtomicCommit(*pngFiles[committed], err);
      if (ok) ++committed;
      else FrameName(output, static_cast<int>(committed + 1), failed);
    }
    // A frame that could not be put in place takes the ones before it away again: the files
    // written, which for a frame name that is a link are the files it leads to.
    for (size_t i = 0; !ok && i < committed; ++i) std::remove(pngFiles[i]->szTarget.c_str());
  } else if (!sink.fStdout) {
    ok = AtomicCommit(sink.file, err);
  }
  if (!ok) {
    ReportError(failed.c_str(), err.c_str());
    return 1;
  }
  return 0;
}
