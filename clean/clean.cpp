// The clean check: the container checks, then the reference decoder frame by frame, and the
// rules on what it found.
#include "clean/clean.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "decoder/bytes.h"
#include "decoder/vinf.h"
#include "reference/reference.h"

namespace {

constexpr const char* kUndefinedPixel = "undefined-pixel";
constexpr const char* kBandDrift = "band-drift";
constexpr const char* kTwoColourSide = "two-colour-side";
constexpr const char* kLaterKey = "later-key";

struct Checker {
  CleanReport report;
  bool fSpilledShown = false;  // a shown pixel came from a byte that a write past 64 KB reaches
  bool fCellsPastBlock = false;
};

bool Reported(const Checker& c, const char* rule) {
  return std::any_of(c.report.unclean.begin(), c.report.unclean.end(),
                     [&](const CleanFinding& f) { return f.szRule == rule; });
}

// Keeps the first finding of each rule and drops the rest. Frames are checked in playing order, so
// the one kept names the earliest frame that breaks the rule.
void Break(Checker& c, uint16_t frame, const char* rule, std::string detail) {
  if (!Reported(c, rule)) c.report.unclean.push_back({frame, rule, std::move(detail)});
}

// The shown picture of the current frame: W x H pixels, looked at top row first as it is shown
// (the buffer holds the bottom row first).
void CheckPixels(Checker& c, const RefSequence& seq) {
  const RefBuffer& frame = RefCurrent(seq);
  const size_t width = static_cast<uint16_t>(seq.info.biWidth);
  const size_t height = static_cast<uint16_t>(seq.info.biHeight);
  size_t undefined = 0;
  size_t spilled = 0;
  size_t firstX = 0;
  size_t firstY = 0;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      // Rows are 320 bytes apart whatever the width. With a height of 200, the top row y 0 is
      // buffer row 199, from offset 63680, and y 199 starts at offset 0.
      const ByteOrigin origin = frame.aOrigin[320 * (height - 1 - y) + x];
      if (origin == ByteOrigin::kDefined) continue;
      if (undefined++ == 0) {
        firstX = x;
        firstY = y;
      }
      if (origin == ByteOrigin::kSpilled) ++spilled;
    }
  }
  if (undefined == 0) return;
  // Set here and not in Break, which drops the findings of later frames: if frame 3 shows
  // undefined pixels and frame 9 spilled ones, only this flag remembers frame 9.
  c.fSpilledShown = c.fSpilledShown || spilled > 0;
  std::string detail = std::to_string(undefined) + (undefined == 1 ? " pixel" : " pixels") +
                       " shown from bytes the file never defines (first at x " + std::to_string(firstX) + ", y " +
                       std::to_string(firstY) + ")";
  if (spilled > 0)
    detail += "; " + std::to_string(spilled) + " of them where writes past a 64 KB frame buffer reach the next";
  Break(c, seq.VecPos, kUndefinedPixel, std::move(detail));
}

// Works from the outcome of the latest RefAdvance, so it belongs after that call and before the
// next one. The side is a power of two: bCellLog 3 gives 8, and a width of 316 leaves 4 over,
// which breaks the band rule once the height is above 8.
void CheckCells(Checker& c, const RefSequence& seq) {
  const RefFrameOutcome& f = seq.last;
  const unsigned side = 1u << f.bCellLog;
  const auto width = static_cast<uint16_t>(seq.info.biWidth);
  const auto height = static_cast<uint16_t>(seq.info.biHeight);
  if (width % side != 0 && height > side)
    Break(c, seq.VecPos, kBandDrift,
          "width " + std::to_string(width) + " is not a multiple of the cell side " + std::to_string(side) +
              " and the picture has more than one band; decoders may start the bands in different places");
  if (f.dwSmallTwoTone > 0)
    Break(c, seq.VecPos, kTwoColourSide,
          std::to_string(f.dwSmallTwoTone) + " two-colour " + (f.dwSmallTwoTone == 1 ? "cell" : "cells") +
              " of side " + std::to_string(side) + ", which paint from a pattern the frame never sets");
  c.fCellsPastBlock = c.fCellsPastBlock || f.fPastBlock;
}

// Notes: what plays the same in every decoder but is worth knowing.
void AddNotes(Checker& c, const RefSequence& seq) {
  std::vector<std::string>& notes = c.report.notes;
  // Both notes say that nothing reads the stray bytes, so one spilled pixel shown in any checked
  // frame silences both; the undefined-pixel finding stands instead.
  if (seq.fKeyPastBlock && !c.fSpilledShown)
    notes.emplace_back("the key image writes past the 64 KB frame buffer; nothing reads what it reaches");
  if (c.fCellsPastBlock && !c.fSpilledShown)
    notes.emplace_back("cells write past the 64 KB frame buffer; nothing reads what they reach");
  const bool hasTable = seq.info.biBitCount <= 8;
  ByteReader r = MakeReader(seq.image);
  // The first word gives the length of the sequence header, and reading it has already moved on 2
  // bytes. With a value of 22, say, the skip is 60 and lands on offset 62, which is 22 + 40.
  SkipBytes(r, ReadLE16(r) + 40u - 2u);  // colour 0 follows the sequence header and the bitmap header
  const uint8_t blue = ReadU8(r);
  const uint8_t green = ReadU8(r);
  const uint8_t red = ReadU8(r);
  if (hasTable && (red | green | blue) != 0)
    notes.push_back("colour 0 is red " + std::to_string(red) + ", green " + std::to_string(green) + ", blue " +
                    std::to_string(blue) + ", not black; tqmshow shows it black");
  size_t over = 0;
  uint16_t largest = 0;
  uint16_t largestFrame = 0;
  for (uint16_t f = 2; f <= seq.NumFrames; ++f) {
    const uint16_t length = seq.awEntry[f];
    if (length <= kStreamBufferSize) continue;
    ++over;
    // Strictly greater, so among records of equal length the earliest frame is named.
    if (length > largest) {
      largest = length;
      largestFrame = f;
    }
  }
  if (over > 0)
    notes.push_back(std::to_string(over) + (over == 1 ? " record is" : " records are") + " longer than 16384 bytes" +
                    " (the longest " + std::to_string(largest) + ", frame " + std::to_string(largestFrame) +
                    "); file mode cannot stream them");
}

}  // namespace

CleanReport CheckClean(std::span<const uint8_t> image) {
  Checker c;
  const std::vector<std::string> faults = ListContainerFaults(image.data(), image.size());
  if (!faults.empty()) {
    c.report.szFault = faults.front();
    return c.report;
  }
  RefSequence seq;
  RefOpen(seq, image);
  // The opening picture is there before any advance, and the loop below would pass it over.
  CheckPixels(c, seq);
  while (RefAdvance(seq)) {
    CheckCells(c, seq);
    CheckPixels(c, seq);
  }
  // The loop ends alike at the last frame, at a fault and at a later key; the tests after it tell
  // them apart. A fault withdraws the findings made so far, because a damaged file reports the
  // fault alone.
  if (!seq.fault.empty()) {
    c.report.szFault = seq.fault;
    c.report.unclean.clear();
    return c.report;
  }
  if (seq.fLaterKey)
    Break(c, seq.VecPos, kLaterKey,
          "a key image after the first, which decoders that step through frame records cannot play; "
          "the frames from here on are not checked");
  c.report.fSound = true;
  // Stable, so rules broken in the same frame keep the order they were checked in: the cell rules
  // before undefined-pixel.
  std::stable_sort(c.report.unclean.begin(), c.report.unclean.end(),
                   [](const CleanFinding& a, const CleanFinding& b) { return a.wFrame < b.wFrame; });
  AddNotes(c, seq);
  return c.report;
}

std::string CleanFindingText(const CleanFinding& finding) {
  return "frame " + std::to_string(finding.wFrame) + ": " + finding.szDetail;
}
