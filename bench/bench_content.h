// The demo content as the encoder takes it, loaded once from what tqm-demogen rendered.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench.h"

struct DemoContent {
  int width = 0;
  int height = 0;
  std::array<uint8_t, 768> palette{};
  std::vector<std::vector<uint8_t>> frames;  // top row first
  size_t dwGifBytes = 0;                      // the same frames as our animated GIF export
};

// "pan", "sprites", "plasma" or "noise" (made here); nullptr with the reason in err when it cannot be read.
const DemoContent* LoadDemoContent(const std::string& name, std::string& err);
