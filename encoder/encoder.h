// TQM writer: turns a run of palettised pictures into a single-key sequence file. It shares
// nothing with the decoder but the file format: its bit writer, its cell search and its model of
// what a decoder makes of every record are its own, and the decoder only reads the finished file
// back to confirm that model.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Limits of what the writer produces.
inline constexpr int kEncMaxWidth = 320;
inline constexpr int kEncMaxHeight = 200;
inline constexpr int kEncMaxFrames = 507;            // the sequence header holds at most 1024 bytes
inline constexpr uint32_t kEncDefaultRecord = 16384;  // what a file-mode stream buffer holds
inline constexpr uint32_t kEncMinRecord = 64;
inline constexpr uint32_t kEncMaxRecord = 65535;     // a record length is a 16-bit word

struct EncodeOptions {
  uint32_t dwMaxRecord = kEncDefaultRecord;  // no frame record is longer than this
  int iQuality = 100;                        // 100: exact; lower values accept near colours
  int iThreads = 0;                          // 0: one per core
  // Called after each finished frame with the frames done, the frame count and the bytes so far.
  std::function<void(int done, int total, size_t bytes)> progress;
};

// How entry 0 of the colour table came to be black (the player shows it black whatever it holds).
enum class ColourZero {
  Black,     // it was black, or no pixel used it
  Swapped,   // black, used elsewhere in the table, changed places with it
  Moved,     // its colour moved to an entry no pixel used
  NotBlack,  // all 256 entries in use and none black: pixels of entry 0 play black
};

// What the writer made of one frame (frame 1 is the key image).
struct FrameReport {
  uint32_t dwBytes = 0;    // length of its record
  uint32_t dwWrong = 0;    // pixels whose colour as played differs from the input's
  double dPsnr = 0;        // of the colours as played against the input's; infinite when exact
  uint8_t bCellLog = 0;    // cell side 2^bCellLog
  bool fShift = false;     // a whole-frame shift
  bool fLimited = false;   // the record limit kept the frame from being exact
  std::array<uint32_t, 8> awKinds{};  // cells of each kind
  uint32_t dwBlobs = 0;     // 2 x 2 squares repainted
  uint32_t dwBlobChunks = 0;
  uint32_t dwErrPixels = 0; // single pixels repainted (the error-pixel chunk)
};

struct EncodeReport {
  std::vector<FrameReport> frames;
  size_t dwFileBytes = 0;
  bool fKeyRle = false;       // key image RLE8-coded (else raw)
  uint32_t dwInexactFrames = 0;
  uint64_t qwWrongPixels = 0;
  double dWorstPsnr = 0;      // of the inexact frames; infinite when every frame is exact
  ColourZero colourZero = ColourZero::Black;
};

// frames: every picture W x H, top row first, one byte per pixel; palette: red, green, blue of
// entry i at 3*i (8 bits each). The file's colour table is that palette with one entry per colour
// in use and black at entry 0, so pixel values may change but never their colours. On success
// `out` holds the whole file, found clean by the clean-file check and read back with the
// sequence decoder (which replaces the decoder's open sequence) to what the writer meant. Refuses sizes above 320 x 200,
// more than kEncMaxFrames frames and a record limit outside kEncMinRecord..kEncMaxRecord, with a
// short reason in err; a file that is not clean or does not decode as meant is an internal error
// naming the frame.
bool EncodeSequence(const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                    const std::array<uint8_t, 768>& palette, const EncodeOptions& options,
                    std::vector<uint8_t>& out, EncodeReport& report, std::string& err);
