// What the fuzz targets share: the checks that turn a wrong answer into a finding, and decoding a
// whole open sequence the way the tools and the viewer do.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/bytes.h"
#include "decoder/vinf.h"
#include "reference/reference.h"

// Thrown by the fuzz targets' failure routine for the failed check "0" of a cell of a kind
// above 7, which ends the real programs by design; Guarded takes it as the end of that input.
struct KindAboveSeven {};
template <class Body>
int Guarded(Body body) {
  try {
    body();
  } catch (const KindAboveSeven&) {
    CleanUpDecompressor();
  }
  return 0;
}

// A broken promise of the decoder: report it and abort, which libFuzzer records as a crash.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Fault texts go on one line behind "tqm: FILE: ", so they must be short single lines.
inline void RequireOneLine(const std::string& text) {
  Require(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos, "fault text is one line");
  Require(text.size() < 200, "fault text is short");
}

// The openings keep the failed check "InfoHeader.biWidth <= 320" that ends the program; the
// programs run CheckTQMImage first and never get there. The targets skip such images the same way.
inline bool WidthEndsTheProgram(const uint8_t* data, size_t size) {
  ByteReader r = MakeReader(data, size);
  const uint16_t H = ReadLE16(r);
  SkipBytes(r, H >= 2 ? H - 2u + 4u : 4u);
  const auto width = static_cast<int32_t>(ReadLE32(r));
  return !r.fOverrun && width > 320;
}

// A digest of one upright frame, so that two decodings can be compared cheaply.
inline size_t Digest(const std::vector<uint8_t>& bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct Decoded {
  std::vector<size_t> frames;  // digest of each upright frame (when asked for), frame 1 first
  std::string fault;
  uint16_t faultFrame = 0;
};

// Copies out every frame of the open context and checks what the frame advance promises: it
// ends within the frame count, a fault names the frame it stopped at, and later calls answer 0.
// With a reference decoder opened on the same image, every frame buffer, answer and fault must
// agree with it, up to the first key image after frame 1, where the reference stops: the frame
// advance has no path for later key images that every decoder would take.
inline Decoded DecodeOpenSequence(bool digests, RefSequence* ref = nullptr) {
  Decoded out;
  std::vector<uint8_t> upright(64000);
  const uint32_t limit = NumFrames;
  const auto compared = [&] { return ref && !ref->fLaterKey; };
  for (;;) {
    GetFrameToBuffer(upright.data());
    out.frames.push_back(digests ? Digest(upright) : 0);
    if (compared())
      Require(std::equal(RefCurrent(*ref).abPixel.begin(), RefCurrent(*ref).abPixel.end(), GetActiveBuffer()),
              "the frame buffer agrees with the reference decoder");
    Require(out.frames.size() <= limit + 1u, "the frame advance ends within the frame count");
    const bool wasCompared = compared();
    const int refAnswer = wasCompared ? RefAdvance(*ref) : 0;
    int answer = 0;
    try {
      answer = DecompressFrame();
    } catch (const KindAboveSeven&) {
      Require(!wasCompared || ref->last.fKindAboveSeven, "a kind above 7 is found by the reference decoder too");
      throw;
    }
    if (compared()) {
      Require(!ref->last.fKindAboveSeven, "the reference decoder finds no kind above 7");
      Require(answer == refAnswer, "the frame advance answers as the reference decoder");
    }
    if (!answer) break;
    Require(szDecodeFault.empty(), "a frame that answers 1 leaves no fault");
  }
  out.fault = szDecodeFault;
  out.faultFrame = wFaultFrame;
  if (compared()) Require(out.fault == ref->fault, "the fault agrees with the reference decoder");
  RequireOneLine(out.fault);
  if (!out.fault.empty()) {
    Require(out.faultFrame == out.frames.size() + 1u, "the fault names the frame the advance stopped at");
    const std::string prefix = "frame " + std::to_string(out.faultFrame) + ": ";
    Require(out.fault.compare(0, prefix.size(), prefix) == 0, "a frame fault starts with \"frame N: \"");
  } else {
    Require(out.frames.size() == limit || limit == 0, "a sound sequence delivers every frame");
  }
  Require(DecompressFrame() == 0, "after the end every call answers 0");
  return out;
}
