// tqm encode: an animated GIF or a run of PNG files into a TQM sequence.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "cli/cli.h"
#include "encoder/encoder.h"
#include "platform/files.h"
#include "tools/commands.h"
#include "images/images.h"

namespace {
// Turns the named inputs into one sequence file and returns the process exit status. Arguments are
// parsed first, then inputs are told apart by their leading bytes, and the output is opened as a
// temporary before any picture is decoded. Pictures then pass through size and count checks, are
// brought to one shared palette and are encoded wholly in memory. Only a complete encoding is
// written and committed, so each early return leaves the output uncommitted. Messages go out along
// the way, and a one-line summary ends the run unless it is quiet.
enum class Kind { Unknown, Gif, Png };

// Decides by signature, so a file's extension plays no part. A file that cannot be opened or is
// too short gives Unknown, which the caller passes on to the PNG reader for its error text. Four
// bytes are compared for a GIF, as GIF87a and GIF89a differ after them.
Kind Sniff(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Kind::Unknown;
  unsigned char sig[8] = {};
  const size_t n = std::fread(sig, 1, sizeof sig, f);
  std::fclose(f);
  if (n >= 6 && std::memcmp(sig, "GIF8", 4) == 0) return Kind::Gif;
  if (n == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::Png;
  return Kind::Unknown;
}

// True for regular files only, links followed: a directory whose name fits a pattern ends the run
// of numbers just as a gap does.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A numbered file pattern: text, one %d with an optional 0 flag and width, text; %% is a per
// cent sign. It is taken apart here and never handed to printf.
struct Pattern {
  std::string head, tail;
  // A minimum, as in printf; 0 pads nothing.
  int width = 0;
  bool zero = false;
};

// Appends to p and accumulates its width, so p must come in fresh. "frame%04d.png" gives head
// "frame", zero set, width 4 and tail ".png".
bool ParsePattern(std::string_view arg, Pattern& p) {
  // Literal text goes to the head until the %d has been read, then to the tail; a %% lands on
  // whichever side it stands.
  std::string* part = &p.head;
  int conversions = 0;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%') {
      *part += arg[i];
      continue;
    }
    ++i;
    if (i < arg.size() && arg[i] == '%') {
      *part += '%';
      continue;
    }
    if (i < arg.size() && arg[i] == '0') p.zero = true, ++i;
    while (i < arg.size() && arg[i] >= '0' && arg[i] <= '9' && p.width <= 20) p.width = p.width * 10 + (arg[i++] - '0');
    // The digit loop stops once the width passes 20, so it reaches 209 at most and cannot
    // overflow. Refused here are a lone % at the end, a letter other than d, a width such as 21
    // and a second %d.
    if (i >= arg.size() || arg[i] != 'd' || p.width > 20 || ++conversions > 1) return false;
    part = &p.tail;
  }
  // Text with only %% in it fails too, since it numbers nothing.
  return conversions == 1;
}

// Number 7 under %03d becomes "007", under %3d two spaces and "7"; 1234 keeps its four digits
// under either.
std::string PatternName(const Pattern& p, int n) {
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) < p.width) digits.insert(0, static_cast<size_t>(p.width) - digits.size(), p.zero ? '0' : ' ');
  return p.head + digits + p.tail;
}

struct Args {
  std::vector<std::string> inputs;
  std::string output;
  EncodeOptions options;
  long count = 0;  // 0: every frame
  bool fDither = false;
  bool fQuiet = false;
  bool fVerbose = false;
  bool fForce = false;
};

// -1 when the arguments are sound, else the exit status (2 for a usage error, 0 after --help).
int ParseArgs(int argc, char** argv, Args& a) {
  CLI::App app{"Makes a TQM sequence of one animated GIF, or of PNG files given one per argument or as a numbered "
               "pattern (frame%04d.png: numbers from 0 or 1 on, as long as files follow). Every frame has the same "
               "size, at most 320x200. Input whose frames share a palette keeps it; other input is quantised to one "
               "palette of 256 colours.",
               "tqm encode"};
  CliSetUp(app);
  // Being required, this leaves at least one entry, which CmdEncode relies on when it looks at
  // inputs[0].
  app.add_option("INPUT", a.inputs, "an animated GIF (- reads one from standard input), or PNG files")->required();
  app.add_option("-o,--output", a.output, "the sequence to write; never one of the inputs")
      ->required()
      ->type_name("OUT.tqm");
  app.add_flag("--force", a.fForce, "write an output whose name does not end in .tqm");
  app.add_option("--max-record", a.options.dwMaxRecord,
                 "longest frame record in bytes (default 16384, what file mode streams); a frame that cannot be "
                 "exact within it is reported")
      ->type_name("N")
      ->check(CliWholeNumber("a length", kEncMinRecord, kEncMaxRecord, " bytes"));
  app.add_option("--lossy", a.options.iQuality, "quality 0 to 100: accept near colours to save bytes (default: exact)")
      ->type_name("Q")
      ->check(CliWholeNumber("a quality", 0, 100));
  app.add_flag("--dither", a.fDither, "dither when the input has to be quantised");
  // The range starts at 1, so a count of 0 can only mean that the option was not given.
  app.add_option("--count", a.count, "only the first N frames (a sequence holds at most 507)")
      ->type_name("N")
      ->check(CliWholeNumber("a frame count", 1, kEncMaxFrames));
  app.add_option("--threads", a.options.iThreads, "frames coded at once (default: one per core)")
      ->type_name("N")
      ->check(CliWholeNumber("a count", 1, 256));
  app.add_flag("-q,--quiet", a.fQuiet, "errors only: no progress line, no notes and no summary");
  app.add_flag("-v,--verbose", a.fVerbose, "a line for every frame that is not exact");
  return CliParse(app, argc, argv);
}

// The PNG files an argument names: itself, or every file of its numbered pattern.
int ExpandPng(const std::string& arg, std::vector<std::string>& files) {
  // A plain name is not looked up here; a missing file is reported when it is read.
  if (arg.find('%') == std::string::npos) {
    files.push_back(arg);
    return 0;
  }
  Pattern p;
  if (!ParsePattern(arg, p)) {
    ReportError(arg.c_str(), "a pattern holds one %d (such as %04d) and %% for a per cent sign");
    return 2;
  }
  // Numbering starts at 0 only if that file exists. With files 1, 2 and 4 present, the run is 1
  // and 2: the first gap ends it.
  int n = Exists(PatternName(p, 0)) ? 0 : 1;
  const size_t before = files.size();
  for (; n < 100000 && Exists(PatternName(p, n)); ++n) files.push_back(PatternName(p, n));
  // The list already holds the files of earlier arguments, so growth, not emptiness, tells whether
  // this pattern matched.
  if (files.size() == before) {
    ReportError(arg.c_str(), "no file matches this pattern");
    return 1;
  }
  return 0;
}

// Refuses an output that would overwrite an input or that is not named as a sequence, and opens
// it (as a temporary beside it) before any work, so that an unwritable place is found at once.
// 0, or the exit status.
int OpenOutput(const Args& a, const std::vector<std::string>& inputs, AtomicFile& out) {
  for (const std::string& in : inputs) {
    if (SameFile(in, a.output)) {
      ReportError(a.output.c_str(), ("is the input " + in + ": give another output").c_str());
      return 2;
    }
  }
  std::string ext = a.output.size() >= 4 ? a.output.substr(a.output.size() - 4) : "";
  // Lower case lets OUT.TQM pass. The cast matters because tolower is undefined for negative char
  // values other than EOF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".tqm" && !a.fForce) {
    ReportError(a.output.c_str(), "the output name does not end in .tqm (--force writes it all the same)");
    return 2;
  }
  std::string err;
  if (IsDirectory(a.output)) err = "is a directory";
  // A directory has already set err, so the temporary is not attempted for it.
  if (!err.empty() || !AtomicOpen(out, a.output, err)) {
    ReportError(a.output.c_str(), err.c_str());
    return 1;
  }
  return 0;
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

int CmdEncode(int argc, char** argv) {
  Args a;
  if (const int rc = ParseArgs(argc, argv, a); rc >= 0) return rc;

  // One GIF animation, or PNG files only.
  std::vector<std::string> files;
  std::vector<InputPicture> pictures;
  // Runs parallel to pictures: whatever adds to or cuts one must do the same to the other.
  std::vector<std::string> sourceOf;  // the file each picture came from, for messages
  std::string err;
  AtomicFile output;
  const bool fStdin = a.inputs[0] == "-";
  // Standard input is taken as a GIF unseen, since sniffing would consume its bytes, and a pattern
  // names no single file to sniff. Unknown takes the PNG branch.
  const Kind first = fStdin ? Kind::Gif : a.inputs[0].find('%') != std::string::npos ? Kind::Png : Sniff(a.inputs[0]);
  if (first == Kind::Gif) {
    if (a.inputs.size() > 1) {
      std::fputs("tqm encode: give one GIF animation, or PNG files\n", stderr);
      return 2;
    }
    if (fStdin && ::isatty(STDIN_FILENO) != 0) {
      std::fputs("tqm encode: refusing to read a GIF from a terminal: send one to standard input\n", stderr);
      return 2;
    }
    // Standard input has no path to compare with the output, hence the empty list.
    if (const int rc = OpenOutput(a, fStdin ? std::vector<std::string>{} : a.inputs, output); rc != 0) return rc;
    const std::string source = fStdin ? "standard input" : a.inputs[0];
    std::vector<uint8_t> bytes;
    const bool read = fStdin ? ReadStandardInput(bytes, err, kMaxGifBytes) && ReadGifData(bytes, pictures, err)
                             : ReadGif(a.inputs[0], pictures, err);
    if (!read) {
      ReportError(source.c_str(), err.c_str());
      return 1;
    }
    sourceOf.assign(pictures.size(), source);
  } else {
    // All arguments are expanded before the output is opened, so that it is compared with every
    // file a pattern stands for, not just with the pattern's text.
    for (const std::string& arg : a.inputs) {
      if (const int rc = ExpandPng(arg, files); rc != 0) return rc;
    }
    if (const int rc = OpenOutput(a, files, output); rc != 0) return rc;
    for (const std::string& f : files) {
      // The first argument alone chose this branch, so a GIF further down the list turns up only
      // here.
      const Kind k = Sniff(f);
      if (k == Kind::Gif) {
        ReportError(f.c_str(), "a GIF animation is encoded on its own, not among PNG files");
        return 2;
      }
      InputPicture pic;
      if (!ReadPng(f, pic, err)) {
        ReportError(f.c_str(), k == Kind::Unknown && !Exists(f) ? "no such file" : err.c_str());
        return 1;
      }
      pictures.push_back(std::move(pic));
      sourceOf.push_back(f);
    }
  }

  // Cutting comes before the checks below, so a frame past the count cannot fail the run: with
  // --count 10, an odd size in frame 11 goes unnoticed.
  if (a.count > 0 && pictures.size() > static_cast<size_t>(a.count)) {
    pictures.resize(static_cast<size_t>(a.count));
    sourceOf.resize(static_cast<size_t>(a.count));
  }
  const int w = pictures[0].width, h = pictures[0].height;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const InputPicture& p = pictures[i];
    const std::string where = first == Kind::Gif ? "frame " + std::to_string(i + 1) + " is " : "picture is ";
    if (p.width > kEncMaxWidth || p.height > kEncMaxHeight) {
      ReportError(sourceOf[i].c_str(), (where + SizeText(p.width, p.height) + ", larger than the 320x200 a sequence holds").c_str());
      return 1;
    }
    if (p.width != w || p.height != h) {
      ReportError(sourceOf[i].c_str(), (where + SizeText(p.width, p.height) + ", the first frame " + SizeText(w, h) +
                                        ": every frame must have the same size").c_str());
      return 1;
    }
  }
  if (pictures.size() > static_cast<size_t>(kEncMaxFrames)) {
    // The GIF reader stops one frame past the limit: the file may hold more.
    const std::string many = (first == Kind::Gif ? "more than " + std::to_string(kEncMaxFrames) : std::to_string(pictures.size()));
    ReportError(sourceOf[0].c_str(), (many + " frames: a sequence holds at most " +
                                      std::to_string(kEncMaxFrames) + " (--count takes the first ones)").c_str());
    return 1;
  }

  std::vector<IndexedImage> frames;
  PaletteSource how = PaletteSource::Kept;
  if (!SharePalette(pictures, a.fDither, frames, how, err)) {
    ReportError(sourceOf[0].c_str(), err.c_str());
    return 1;
  }
  // The frames now hold what is needed, so the source pictures are released before encoding
  // starts.
  pictures.clear();
  const std::array<uint8_t, 768> palette = frames[0].palette;

  std::vector<std::vector<uint8_t>> pixels;
  pixels.reserve(frames.size());
  // Moving empties each frame's pixels, so frames must not be read for them afterwards; the
  // palette was copied out above.
  for (IndexedImage& f : frames) pixels.push_back(std::move(f.pixels));
  // The carriage returns suit only a terminal, so a redirected error stream gets no progress.
  const bool fProgress = !a.fQuiet && pixels.size() >= 20 && ::isatty(2) != 0;
  if (fProgress) {
    a.options.progress = [](int done, int total, size_t bytes) {
      std::fprintf(stderr, "\rframe %d of %d, %zu bytes", done, total, bytes);
    };
  }
  std::vector<uint8_t> out;
  EncodeReport report;
  const bool ok = EncodeSequence(pixels, w, h, palette, a.options, out, report, err);
  // Erases the progress line, on failure as well, so that the next message starts on a clean line.
  if (fProgress) std::fputs("\r\033[K", stderr);
  if (!ok) {
    ReportError(a.output.c_str(), err.c_str());
    return 1;
  }
  if (!AtomicWrite(output, out.data(), out.size()) || !AtomicCommit(output, err)) {
    // AtomicWrite is given no err, so a failure there leaves it empty and needs the general text.
    ReportError(a.output.c_str(), err.empty() ? "write error" : err.c_str());
    return 1;
  }
  if (a.fQuiet) return 0;

  if (report.colourZero == ColourZero::NotBlack)
    ReportError(a.output.c_str(), "note: all 256 colours are in use and none is black: colour 0 plays black");
  const bool fLossy = a.options.iQuality < 100;
  for (size_t i = 1; a.fVerbose && i < report.frames.size(); ++i) {
    const FrameReport& r = report.frames[i];
    // With a quality below 100 differing pixels are expected, so only frames held back by the
    // record limit are listed; in exact mode each differing frame is.
    if (r.dwWrong == 0 || (fLossy && !r.fLimited)) continue;
    char psnr[32];
    std::snprintf(psnr, sizeof psnr, "%.1f", r.dPsnr);
    const std::string what = "frame " + std::to_string(i + 1) + ": " + std::to_string(r.dwWrong) + " pixels differ, PSNR " +
                             psnr + " dB" + (fLossy ? " (beyond the quality asked for)" : "") +
                             (r.fLimited ? ": the exact picture does not fit in " + std::to_string(a.options.dwMaxRecord) + " bytes" : "");
    ReportError(a.output.c_str(), what.c_str());
  }
  const size_t n = report.frames.size();
  std::string state = "exact";
  if (report.dwInexactFrames > 0) {
    char worst[48];
    std::snprintf(worst, sizeof worst, ", worst PSNR %.1f dB", report.dWorstPsnr);
    state = (fLossy ? "quality " + std::to_string(a.options.iQuality) : std::string("not exact")) + ": " +
            std::to_string(report.dwInexactFrames) + " frames differ in " + std::to_string(report.qwWrongPixels) +
            " pixels" + worst;
  }
  size_t longer = 0;
  // Measured against the default length rather than the --max-record in force, which may have been
  // raised past it. The first frame is left out.
  for (size_t i = 1; i < report.frames.size(); ++i) longer += report.frames[i].dwBytes > kEncDefaultRecord ? 1 : 0;
  if (longer > 0) state += ", " + std::to_string(longer) + " records too long for file mode";
  if (how == PaletteSource::Quantised) state += ", colours quantised to one palette";
  std::printf("%s: %zu frames, %zu bytes, %.1f bytes per frame, %s\n", a.output.c_str(), n, out.size(),
              static_cast<double>(out.size()) / static_cast<double>(n), state.c_str());
  return 0;
}
