// Decoding a whole sequence for the tools, in memory mode or in file mode.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct DecodedSequence {
  int width = 0;
  int height = 0;
  std::array<uint8_t, 768> palette{};     // the colour table as stored, 8 bits a component
  std::array<uint8_t, 768> vgaPalette{};  // what the display showed: 6-bit values widened to 8
  std::vector<std::vector<uint8_t>> frames;  // 64000 bytes each, upright, top row first
  std::string fault;                      // empty when every frame decoded soundly
};

// Opens and decodes every frame. Answers false when the file could not be opened at all (fault
// says why); a damaged frame stops the decoding with the frames before it kept and fault set.
bool DecodeWholeSequence(const std::string& path, bool fileMode, DecodedSequence& out);
