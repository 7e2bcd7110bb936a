// tqm-demogen: renders the demo sequences, all drawn here from nothing but arithmetic.
//   pan/frame%04d.png     320x200, a landscape panning past in four layers of parallax
//   sprites.gif           320x200, balls bouncing over a still wall, a band scrolling below
//   plasma/frame%04d.png  256x160, a plasma fading in from black
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "images/images.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The palette is a flat run of red, green, blue bytes, so entry i starts at byte 3 * i. Callers
// pass computed values; clamping keeps one outside 0 to 255 from wrapping when it is cast to a
// byte.
void SetColour(IndexedImage& img, int i, int r, int g, int b) {
  img.palette[3 * static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(r, 0, 255));
  img.palette[3 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
  img.palette[3 * static_cast<size_t>(i) + 2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
}

// Every pixel starts as index 0. No palette entry is set here, so a renderer sets each colour it
// draws with.
IndexedImage Blank(int w, int h) {
  IndexedImage img;
  img.width = w;
  img.height = h;
  img.colours = 256;
  img.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  return img;
}

// Unsigned arithmetic wraps on overflow by definition, so the same coordinates give the same value
// on each run. The renderers pass tile or brick numbers and test only the low bits, which ties the
// texture to the scenery and not to the screen.
uint32_t Hash(int x, int y) {
  uint32_t v = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  v = (v ^ (v >> 13)) * 1274126177u;
  return v ^ (v >> 16);
}

// A name that already exists counts as success, so a second run can write over the first. Only the
// last part of the path is made; its parent must exist.
bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool Save(const std::string& path, const IndexedImage& img) {
  std::string err;
  if (WritePng8(path, img, err)) return true;
  std::fprintf(stderr, "tqm-demogen: %s: %s\n", path.c_str(), err.c_str());
  return false;
}

std::string Numbered(const std::string& dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame%04d.png", n);
  return dir + name;
}

// Palette of the landscape.
enum : int { kSky = 1, kCloud = 20, kCloudShade = 21, kRock = 24, kSnow = 28, kHill = 32, kHillDark = 33,
             // The gaps hold ramps: kSky is the first of 16 entries, 1 to 16, and kRock the first
             // of 4, 24 to 27. A new colour must stay clear of them.
             kGround = 40, kGroundDark = 41, kTrunk = 44, kLeaf = 45, kLeafDark = 46 };

// Layers are painted from far to near into v, so a nearer one simply overwrites what lies behind
// it. One image serves all frames because every pixel is stored again in each.
bool RenderPan(const std::string& dir) {
  constexpr int kW = 320, kH = 200, kFrames = 96;
  IndexedImage img = Blank(kW, kH);
  for (int i = 0; i < 16; ++i) SetColour(img, kSky + i, 40 + 6 * i, 90 + 7 * i, 200 + 3 * i);
  SetColour(img, kCloud, 250, 250, 250);
  SetColour(img, kCloudShade, 200, 205, 220);
  for (int i = 0; i < 4; ++i) SetColour(img, kRock + i, 90 + 20 * i, 80 + 18 * i, 110 + 15 * i);
  SetColour(img, kSnow, 240, 240, 250);
  SetColour(img, kHill, 60, 150, 60);
  SetColour(img, kHillDark, 40, 110, 40);
  SetColour(img, kGround, 150, 110, 60);
  SetColour(img, kGroundDark, 110, 80, 40);
  SetColour(img, kTrunk, 90, 60, 30);
  SetColour(img, kLeaf, 30, 130, 50);
  SetColour(img, kLeafDark, 20, 90, 30);
  if (!MakeDir(dir)) return false;
  for (int t = 0; t < kFrames; ++t) {
    // The camera runs right and bobs up and down; nearer layers move more.
    const double camX = 3.0 * t;
    const double camY = 5.0 * std::sin(t / 9.0);
    for (int sy = 0; sy < kH; ++sy) {
      for (int sx = 0; sx < kW; ++sx) {
        int v = kSky + std::min(15, sy / 9);  // the sky stays put
        // Clouds: a quarter of the camera's speed, drifting on their own as well.
        {
          // The cloud layer moves 0.25 * 3 + 0.5 = 1.25 pixels a frame. The offsets use floor
          // because a plain cast rounds towards zero, which would make the vertical bob linger
          // there when camY changes sign.
          const int x = sx + static_cast<int>(std::floor(0.25 * camX + 0.5 * t));
          const int y = sy + static_cast<int>(std::floor(0.25 * camY));
          // Clouds repeat every 110 pixels, with cxw running from -55 to 54 around the centre. The
          // centre height cycles through 30, 42 and 54: x = 165 is in cell 1, so cxw is 0 and the
          // centre is at y = 42.
          const int cxw = ((x % 110) + 110) % 110 - 55;
          const int cyw = y - 30 - (((x / 110) % 3 + 3) % 3) * 12;
          if (cxw * cxw + 5 * cyw * cyw < 700) v = cyw > 2 ? kCloudShade : kCloud;
        }
        // Mountains, at half speed, with snow near the peaks.
        {
          const int x = sx + static_cast<int>(std::floor(0.5 * camX));
          const int y = sy + static_cast<int>(std::floor(0.5 * camY));
          const int ridge = 95 + static_cast<int>(18 * std::sin(x / 37.0) + 9 * std::sin(x / 13.0 + 1.0));
          // Rows count downwards, so y - ridge is the depth below the crest. Depths 0 to 5 are
          // snow, 6 to 13 the first rock shade, and from 42 on the last.
          if (y >= ridge) v = y < ridge + 6 ? kSnow : kRock + std::min(3, (y - ridge) / 14);
        }
        // Hills at the camera's speed, textured in two greens.
        {
          const int x = sx + static_cast<int>(std::floor(camX));
          const int y = sy + static_cast<int>(std::floor(camY));
          const int ridge = 135 + static_cast<int>(10 * std::sin(x / 23.0) + 5 * std::sin(x / 7.0));
          // Only odd squares of a 4-pixel checkerboard can turn dark, and the hash picks about a
          // quarter of those.
          if (y >= ridge) v = ((x / 4 + y / 4) & 1) != 0 && (Hash(x / 4, y / 4) & 3) == 0 ? kHillDark : kHill;
        }
        // Ground and trees, at twice the camera's speed.
        {
          const int x = sx + static_cast<int>(std::floor(2.0 * camX));
          const int y = sy + static_cast<int>(std::floor(2.0 * camY));
          if (y >= 172) v = ((x + 2 * y) / 6 & 3) == 0 ? kGroundDark : kGround;
          // A tree stands every 90 pixels, its trunk 5 wide. The crown is tested after the trunk
          // and covers its top rows, 150 and 151.
          const int tx = ((x % 90) + 90) % 90 - 45;
          if (y >= 150 && y < 172 && tx >= -2 && tx <= 2) v = kTrunk;
          const int ty = y - 140;
          if (tx * tx + 2 * ty * ty < 260) v = (Hash(x / 2, y / 2) & 7) == 0 ? kLeafDark : kLeaf;
        }
        img.pixels[static_cast<size_t>(sy) * kW + static_cast<size_t>(sx)] = static_cast<uint8_t>(v);
      }
    }
    if (!Save(Numbered(dir, t), img)) return false;
  }
  return true;
}

// All frames are kept in memory and handed to the GIF writer together.
bool RenderSprites(const std::string& path) {
  constexpr int kW = 320, kH = 200, kFrames = 80;
  IndexedImage img = Blank(kW, kH);
  SetColour(img, 1, 150, 60, 50);   // brick
  SetColour(img, 2, 120, 45, 40);   // brick, darker
  SetColour(img, 3, 200, 190, 170); // mortar
  SetColour(img, 4, 30, 30, 60);    // band
  SetColour(img, 5, 230, 200, 40);  // band stripes
  const int ballColours[3][3] = {{240, 80, 80}, {80, 200, 90}, {90, 120, 240}};
  for (int b = 0; b < 3; ++b) {
    for (int s = 0; s < 3; ++s) {
      // Each ball owns a group of four indices and uses three. Shade s mixes in grey: the first
      // ball's red goes 240, 180 + 40 = 220, 120 + 80 = 200.
      SetColour(img, 8 + 4 * b + s, ballColours[b][0] * (4 - s) / 4 + 40 * s, ballColours[b][1] * (4 - s) / 4 + 40 * s,
                ballColours[b][2] * (4 - s) / 4 + 40 * s);
    }
  }
  std::vector<uint8_t> wall(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int row = y / 10;
      // Odd rows shift by 12, half a brick. The hash below takes the brick's number and row, so a
      // whole brick gets one shade.
      const int bx = (x + (row & 1) * 12) % 24;
      uint8_t v = (y % 10 == 9 || bx == 23) ? 3 : ((Hash((x + (row & 1) * 12) / 24, row) & 1) != 0 ? 1 : 2);
      wall[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] = v;
    }
  }
  struct Ball {
    double x, y, vx, vy;
    int r;
  };
  std::vector<Ball> balls{{60, 50, 3, 2, 14}, {200, 80, -5, 3, 11}, {150, 120, 7, -2, 9}};
  std::vector<IndexedImage> frames;
  for (int t = 0; t < kFrames; ++t) {
    // Copying the clean wall back wipes the balls and band of the frame before.
    img.pixels = wall;
    // A band at the foot scrolling left two pixels a frame.
    for (int y = 176; y < 192; ++y) {
      for (int x = 0; x < kW; ++x) {
        const int u = x + 2 * t;
        // The stripes repeat every 32 pixels, or 16 frames, so the band joins up when the 80
        // frames loop.
        img.pixels[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] = ((u / 8 + (y - 176) / 4) % 4 == 0) ? 5 : 4;
      }
    }
    for (size_t b = 0; b < balls.size(); ++b) {
      Ball& ball = balls[b];
      for (int y = -ball.r; y <= ball.r; ++y) {
        for (int x = -ball.r; x <= ball.r; ++x) {
          const int d2 = x * x + y * y;
          if (d2 > ball.r * ball.r) continue;
          const int px = static_cast<int>(ball.x) + x, py = static_cast<int>(ball.y) + y;
          // Balls bounce only after a move has crossed the limit, so the pixels outside the
          // picture must be skipped.
          if (px < 0 || py < 0 || px >= kW || py >= kH) continue;
          // Lit from the upper left: three shades.
          const int shade = (x + y) < -ball.r / 2 ? 0 : (d2 > (ball.r - 3) * (ball.r - 3) ? 2 : 1);
          img.pixels[static_cast<size_t>(py) * kW + static_cast<size_t>(px)] = static_cast<uint8_t>(8 + 4 * b + static_cast<size_t>(shade));
        }
      }
      ball.x += ball.vx;
      ball.y += ball.vy;
      // The overshoot is less than one step, so the next move brings the ball back inside and the
      // speed does not flip twice. The lower limit of 170 keeps the balls above the band at row
      // 176.
      if (ball.x < ball.r || ball.x > kW - ball.r) ball.vx = -ball.vx;
      if (ball.y < ball.r || ball.y > 170 - ball.r) ball.vy = -ball.vy;
    }
    frames.push_back(img);
  }
  std::string err;
  if (WriteGifAnimation(path, frames, 40, err)) return true;
  std::fprintf(stderr, "tqm-demogen: %s: %s\n", path.c_str(), err.c_str());
  return false;
}

bool RenderPlasma(const std::string& dir) {
  constexpr int kW = 256, kH = 160, kFrames = 72, kFade = 16;
  IndexedImage img = Blank(kW, kH);
  // Colour 0 black, then 16 levels of each of 64 hues from dark to full.
  SetColour(img, 0, 0, 0, 0);
  for (int i = 0; i < 64; ++i) {
    const double a = 2 * kPi * i / 64.0;
    // The three sines are about a third of a turn apart, and 64 steps close the circle, so hue 63
    // runs smoothly into hue 0.
    SetColour(img, 1 + i, static_cast<int>(128 + 127 * std::sin(a)), static_cast<int>(128 + 127 * std::sin(a + 2.1)),
              static_cast<int>(128 + 127 * std::sin(a + 4.2)));
  }
  if (!MakeDir(dir)) return false;
  for (int t = 0; t < kFrames; ++t) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Blocks of 4 x 4 pixels; the middle band gets a fine two-colour weave.
        const int bx = x / 4, by = y / 4;
        const double v = std::sin(bx / 6.0 + t / 6.0) + std::sin(by / 5.0 - t / 8.0) + std::sin((bx + by) / 9.0 + t / 11.0);
        // Three sines sum to between -3 and 3, mapped here to 0 to 63; a sum of 0 gives 31.
        int hue = static_cast<int>((v + 3.0) / 6.0 * 63.0);
        // Adding 32 takes the opposite hue, in checks of 2 x 2 pixels; hue 40 becomes 8.
        if (y >= 64 && y < 96 && ((x ^ y) & 2) != 0) hue = (hue + 32) % 64;
        uint8_t c = static_cast<uint8_t>(1 + hue);
        // The fade: a growing disc of the plasma on black.
        if (t < kFade) {
          const int dx = x - kW / 2, dy = y - kH / 2;
          // The radius grows from 10 to 160. The farthest corner is about 151 from the centre, so
          // the last fade frame is already uncovered in full and the fade ends without a jump.
          const int r = (t + 1) * 10;
          if (dx * dx + dy * dy > r * r) c = 0;
        }
        img.pixels[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] = c;
      }
    }
    if (!Save(Numbered(dir, t), img)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  CLI::App app{"Renders the demo sequences into OUTDIR, made if need be: pan/frame%04d.png (320x200, a landscape "
               "panning past), sprites.gif (320x200, balls bouncing over a wall) and plasma/frame%04d.png "
               "(256x160, a plasma fading in from black).",
               "tqm-demogen"};
  CliSetUp(app);
  app.add_option("OUTDIR", out, "the directory to render into")->required();
  // A status of 0 or more ends the program here; a negative one means carry on.
  if (const int status = CliParse(app, argc - 1, argv + 1); status >= 0) return status;
  // OUTDIR must exist before the renderers make their own directories inside it.
  if (!MakeDir(out)) {
    std::fprintf(stderr, "tqm-demogen: %s: cannot make the directory\n", out.c_str());
    return 1;
  }
  // The first renderer to fail stops the rest, and files already written stay.
  const bool ok = RenderPan(out + "/pan") && RenderSprites(out + "/sprites.gif") && RenderPlasma(out + "/plasma");
  return ok ? 0 : 1;
}
