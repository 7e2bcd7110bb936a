// Decoding a sequence for the tools, in memory mode or in file mode, one frame at a time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct SequenceFacts {
  int width = 0;
  int height = 0;
  // The colours of the frame being handed over (a later key image brings its own): the colour
  // table as stored, 8 bits a component, and what the display showed, 6-bit values widened to 8.
  std::array<uint8_t, 768> palette{};
  std::array<uint8_t, 768> vgaPalette{};
  size_t frames = 0;                      // frames handed to the caller
  std::string fault;                      // empty when every frame decoded soundly
};

// Opens the file and hands each frame, upright (200 rows of 320 bytes, top row first), to
// `frame`, at most `limit` of them; `frame` answers false to stop. With fUpright false it hands
// over the frame buffer itself instead, the bottom row first, rows 320 bytes apart, valid until
// `frame` returns: no frame is copied. Answers false when the file
// could not be opened at all (fault says why); a damaged frame ends the pass with the frames
// before it delivered and fault set. Nothing of the sequence is kept between frames.
bool DecodeSequence(const std::string& path, bool fileMode, size_t limit,
                    const std::function<bool(const uint8_t* upright)>& frame, SequenceFacts& out,
                    bool fUpright = true);
