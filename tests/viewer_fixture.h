// Shared by the viewer tests: a working tree with ../tracks/<dir>/ beside the working
// directory, test sequences whose frames all look different, running the real tqmshow, and the
// screen the viewer is expected to show.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/display.h"

using ScreenImage = std::array<uint8_t, kScreenBytes>;

// A temporary tree: root/bin is the working directory, root/tracks/<dir>/ holds the sequences.
struct ViewerTree {
  std::filesystem::path root;
  ViewerTree();
  ~ViewerTree();
  ViewerTree(const ViewerTree&) = delete;
  ViewerTree& operator=(const ViewerTree&) = delete;
  std::filesystem::path Dir(const std::string& dir) const;  // created on first use
  void Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::filesystem::path File(const std::string& name) const { return root / name; }
};

struct ViewerRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs tqmshow in root/bin with the arguments; env is put before the command ("A=1 B=2").
ViewerRun RunViewer(const ViewerTree& tree, const std::vector<std::string>& args, const std::string& env = "");
std::string ShellQuote(const std::string& text);
std::string ReadText(const std::filesystem::path& path);

// A 320 x 200 sequence: a key image in which nearly every pixel differs from its neighbours,
// then `frames` - 1 frame records of 64 x 64 one-colour cells whose colours follow from `seed`
// and the frame number. paletteSeed changes the colour table.
std::vector<uint8_t> ViewerSequence(int frames, int seed = 0, int paletteSeed = 0);
// The packed data of a frame of 64 x 64 cells filled with the 20 colours, bottom band first.
std::vector<uint8_t> FillRecord(const std::array<uint8_t, 20>& colours);

// The upright copies of every frame of a sequence image, decoded in this process.
std::vector<ScreenImage> DecodeUpright(const std::vector<uint8_t>& image);
// The colour table of a sequence image as a 6-bit hardware palette image.
std::array<uint8_t, 768> SequencePalette(const std::vector<uint8_t>& image);

// Frames of a dump file of 64000 bytes each.
std::vector<ScreenImage> ReadDump(const std::filesystem::path& path);

// Drawings of the screen layout, from the decoded frame.
void DrawText(ScreenImage& screen, int column, int row, const std::string& text);
void DrawWindow(ScreenImage& screen, const ScreenImage& upright);     // half size at (0, 60)
void DrawThumbnail(ScreenImage& screen, const ScreenImage& upright);  // quarter size at (200, 160)
// The whole screen after the first frame of the run with the default settings.
ScreenImage FirstFrameScreen(const ScreenImage& upright);
// True when the rectangle of `actual` equals that of `expected`.
bool SameRect(const ScreenImage& actual, const ScreenImage& expected, int x, int y, int width, int height);
