// A whole file image, opened and played in memory mode as the viewer and the tools do: the
// container checks first, then every frame; and the clean check, which must find the file sound
// exactly when the decoder plays it soundly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "clean/clean.h"
#include "decoder/vinf.h"
#include "fuzz/fuzz_common.h"

namespace {
// The check stops at a later key image: damage in that key's record or after it is the decoder's
// alone (the later-key rule has made the file unclean all the same).
void RequireCleanCheckAgrees(std::span<const uint8_t> image, const Decoded& played) {
  const CleanReport report = CheckClean(image);
  for (const CleanFinding& u : report.unclean) RequireOneLine(CleanFindingText(u));
  for (const std::string& n : report.notes) RequireOneLine(n);
  if (!report.fSound) {
    Require(report.szFault == played.fault, "the clean check reports the decoder's fault");
    return;
  }
  Require(report.szFault.empty(), "a sound file has no fault");
  const bool stopped = !report.unclean.empty() && report.unclean.back().szRule == "later-key";
  Require(played.fault.empty() || (stopped && report.unclean.back().wFrame <= played.faultFrame),
          "the clean check finds sound only what the decoder plays soundly");
}

int Run(const uint8_t* data, size_t size) {
  const std::vector<std::string> faults = ListContainerFaults(data, size);
  for (const std::string& f : faults) RequireOneLine(f);
  std::string fault;
  const bool sound = CheckTQMImage(data, size, fault) == 1;
  Require(sound == faults.empty(), "CheckTQMImage agrees with ListContainerFaults");
  Require(sound || fault == faults.front(), "CheckTQMImage reports the first fault");
  if (WidthEndsTheProgram(data, size)) return 0;

  // The opening itself is tried on refused images too (a width of 0, a top-down bitmap): it must
  // refuse them cleanly or decode them without harm.
  const int opened = InitMemDecompressor(data, size);
  if (sound) Require(opened == 1, "an image that passes the checks opens");
  if (opened) {
    const Decoded played = DecodeOpenSequence(false);
    if (sound) RequireCleanCheckAgrees(std::span<const uint8_t>(data, size), played);
    // The viewer opens each file over the context of the one before, reusing its arena as it
    // stands: the same image once more, on what the first pass left behind.
    Require(InitMemDecompressor(data, size) == 1, "an image opens again over its own context");
    DecodeOpenSequence(false);
  } else {
    RequireOneLine(szDecodeFault);
    Require(!szDecodeFault.empty(), "a refused opening says why");
  }
  CleanUpDecompressor();
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return Guarded([&] { Run(data, size); });
}
