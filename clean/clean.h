// Clean files: whether a TQM file plays the same pictures in every decoder that follows the
// format. A clean file is first a sound one (nothing `tqm info` reports as a problem); then it
// keeps these rules, each reported with the first frame that breaks it:
//
//   undefined-pixel  every shown pixel (W x H of every frame) takes its value only from bytes the
//                    file defines, not from what a decoder's memory happens to hold
//   band-drift       W is a multiple of the cell side, or the picture has a single band: decoders
//                    may step the bands of other widths differently
//   two-colour-side  two-colour cells only at sides 4 to 32: at 1 and 2 they paint from a pattern
//                    the frame never sets
//   later-key        one key image only: decoders that step through frame records cannot play
//                    a later one (the frames after it are not checked)
//
// The check runs the reference decoder on buffers of its own: it touches no state of the decoder
// context or the codec, so it may run while a sequence is open or being written.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct CleanFinding {
  uint16_t wFrame = 0;   // the first frame that breaks the rule, 1 for the key image
  std::string szRule;    // "undefined-pixel", "band-drift", "two-colour-side" or "later-key"
  std::string szDetail;  // "12 pixels shown from bytes the file never defines (first at x 3, y 199)"
};

struct CleanReport {
  // false: the file is damaged, szFault says how, and nothing else is set. The check plays the
  // frames up to the first later key image: damage in that key or after it is found by the
  // decoder (tqm info) but not here, where the later-key rule makes the file unclean.
  bool fSound = false;
  std::string szFault;                // the first problem, as `tqm info` reports it
  std::vector<CleanFinding> unclean;  // one per broken rule, in frame order
  std::vector<std::string> notes;     // facts that do not make a file unclean
};

// Checks a whole file image in memory.
CleanReport CheckClean(std::span<const uint8_t> image);

inline bool IsClean(const CleanReport& report) { return report.fSound && report.unclean.empty(); }

// "frame 7: 12 pixels shown from bytes the file never defines (first at x 3, y 199)"
std::string CleanFindingText(const CleanFinding& finding);
