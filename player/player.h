// The whole-picture player behind `tqm play`: each sequence's picture at its own size and in its
// own colours, in the window (nearest neighbour, 4:3 unless asked otherwise) or in memory, with
// a frame counter over its top-left corner.
//
// Keys: space pauses and goes on, Left and Right step a frame back or on (and pause), Home and
// End go to the first and the last frame, the digits set the delay (0 to 900 ms), P waits for a
// key as in tqmshow, N and B go to the next and the previous file, C shows or hides the counter,
// Q, Esc or X leave. After the last frame of a file the next one plays; after the last file,
// the first again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PlayerOptions {
  std::vector<std::string> files;
  uint32_t dwDelayMs = 100;  // after each frame
  bool fCounter = true;
  std::string szScreenshot;  // empty: none; else the last picture, W x H, as a palettised PNG
};

// Plays until the user leaves (or the headless run ends). A file that cannot be read or whose
// structure is refused is reported ("tqm: FILE: fault") and left out; a file with a damaged
// frame plays up to the frame before it and is listed once at the end. Answers the exit status:
// 0, or 1 when a file was left out or damaged or the screenshot could not be written.
int PlayFiles(const PlayerOptions& options);
