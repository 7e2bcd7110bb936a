// The real tqmshow in a window on a virtual X server (Xvfb): keys through xdotool, the window's
// pixels through Xlib, closing the window as a window manager would ask for it.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/viewer_fixture.h"
#include "tools/images.h"
// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The few Xlib calls the test needs, looked up at run time so that the tests need no X library
// at link time.
struct Xlib {
  void* handle = nullptr;
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XSendEvent) SendEvent = nullptr;
  decltype(&XFlush) Flush = nullptr;
  decltype(&XGetImage) GetImage = nullptr;
  decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
  decltype(&XSetErrorHandler) SetErrorHandler = nullptr;
  bool Load() {
    handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    const auto get = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::decay_t<decltype(fn)>>(dlsym(handle, name)); };
    get(OpenDisplay, "XOpenDisplay");
    get(CloseDisplay, "XCloseDisplay");
    get(InternAtom, "XInternAtom");
    get(SendEvent, "XSendEvent");
    get(Flush, "XFlush");
    get(GetImage, "XGetImage");
    get(GetWindowAttributes, "XGetWindowAttributes");
    get(SetErrorHandler, "XSetErrorHandler");
    return OpenDisplay && CloseDisplay && InternAtom && SendEvent && Flush && GetImage && GetWindowAttributes &&
           SetErrorHandler;
  }
};

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A process of our own, ended (if still running) when the record goes.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or -1 when it has not ended within the time.
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0) {
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
};

class ViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed (make test installs them)";
    ASSERT_TRUE(x.Load()) << "libX11.so.6 not found";
    x.SetErrorHandler(IgnoreXError);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server.pid = fork();
    if (server.pid == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display = ":" + number;
    dpy = x.OpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
  }
  void TearDown() override {
    if (dpy) x.CloseDisplay(dpy);
  }

  void Start(Child& viewer, const std::vector<std::string>& args) {
    viewer.pid = fork();
    if (viewer.pid == 0) {
      if (chdir((tree.root / "bin").c_str()) != 0) _exit(127);
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      // The system's display libraries keep a few blocks to the end; the headless tests watch
      // for leaks of our own.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
      const int out = open(tree.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(tree.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<std::string> all = {std::string(TQM_BIN_DIR) + "/tqmshow"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  std::string Tool(const std::string& command) {
    const fs::path out = tree.File("tool.txt");
    std::system(("DISPLAY=" + display + " timeout 10 " + command + " >" + ShellQuote(out.string()) + " 2>/dev/null").c_str());
    return ReadText(out);
  }

  Window FindWindow() {
    const std::string found = Tool("xdotool search --sync --onlyvisible --name '^TQMSHOW$'");
    return static_cast<Window>(std::strtoul(found.c_str(), nullptr, 10));
  }

  void Key(Window window, const std::string& key) {
    Tool("xdotool windowfocus --sync " + std::to_string(window));
    Tool("xdotool key " + key);
  }

  // What a window manager sends when the user closes the window.
  void Close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.InternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.InternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    x.SendEvent(dpy, window, False, NoEventMask, &event);
    x.Flush(dpy);
  }

  // The window's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
  void ExpectNoSanitizerReport() {
    EXPECT_EQ(ReadText(tree.File("err.txt")).find("Sanitizer"), std::string::npos) << ReadText(tree.File("err.txt"));
  }

  std::vector<uint32_t> Grab(Window window, int& width, int& height) {
    width = height = 0;
    XWindowAttributes attributes{};
    if (!x.GetWindowAttributes(dpy, window, &attributes)) return {};
    // Fails while any part of the window lies off the screen.
    XImage* image = x.GetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return {};
    width = attributes.width;
    height = attributes.height;
    std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
    for (int yy = 0; yy < height; ++yy)
      for (int xx = 0; xx < width; ++xx)
        pixels[static_cast<size_t>(yy * width + xx)] = static_cast<uint32_t>(image->f.get_pixel(image, xx, yy)) & 0xFFFFFF;
    image->f.destroy_image(image);
    return pixels;
  }

  ViewerTree tree;
  Xlib x;
  Child server;
  std::string display;
  Display* dpy = nullptr;
};

// Centre of surface pixel (sx, sy) in a 960 x 720 window: 3 columns by 3.6 rows per pixel.
size_t CentreOf(int sx, int sy) {
  const int wx = sx * 3 + 1;
  const int wy = (sy * 36 + 18) / 10;
  return static_cast<size_t>(wy * 960 + wx);
}

uint32_t Colour(const InputPicture& shot, int sx, int sy) {
  const size_t i = shot.indexed.pixels[static_cast<size_t>(sy * 320 + sx)];
  return (uint32_t{shot.indexed.palette[3 * i]} << 16) | (uint32_t{shot.indexed.palette[3 * i + 1]} << 8) |
         shot.indexed.palette[3 * i + 2];
}
}  // namespace

TEST_F(ViewerWindow, PlaysScaledAndEndsWhenClosedDuringAHoldWait) {
  tree.Write("seq", "a.tqm", ViewerSequence(40));
  Child viewer;
  Start(viewer, {"--screenshot", tree.File("shot.png").string(), "seq"});
  const Window window = FindWindow();
  ASSERT_NE(window, 0u) << ReadText(tree.File("err.txt"));
  Key(window, "0");  // no delay: 40 frames would take half a minute at the start-up 900 ms

  // Wait for the hold wait at the end of the file: "LAST FRAME OF FILE." at cell (0, 3).
  ScreenImage message{};
  DrawText(message, 0, 3, "LAST FRAME OF FILE.");
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  bool holding = false;
  for (auto end = std::chrono::steady_clock::now() + 20s; !holding && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    pixels = Grab(window, width, height);
    if (width != 960 || height != 720) continue;
    holding = true;
    for (int sy = 18; sy < 23 && holding; ++sy)
      for (int sx = 0; sx < 114 && holding; ++sx)
        holding = (pixels[CentreOf(sx, sy)] != 0) == (message[static_cast<size_t>(sy * 320 + sx)] != 0);
  }
  ASSERT_TRUE(holding) << "no hold wait within 20 s; window " << width << " x " << height;
  std::this_thread::sleep_for(200ms);
  pixels = Grab(window, width, height);
  ASSERT_EQ(pixels.size(), 960u * 720u);

  Close(window);
  EXPECT_EQ(viewer.Wait(5s), 1) << ReadText(tree.File("err.txt"));
  ExpectNoSanitizerReport();

  // The window showed the last screen 3 times as wide and 3.6 times as tall, through the palette:
  // every window pixel not on the edge of its block has the colour of its surface pixel.
  InputPicture shot;
  std::string err;
  ASSERT_TRUE(ReadPng(tree.File("shot.png").string(), shot, err)) << err;
  ASSERT_EQ(shot.indexed.pixels.size(), kScreenBytes);
  int wrong = 0;
  int checked = 0;
  for (int wy = 0; wy < 720; ++wy) {
    const double sy = wy / 3.6;
    const int row = static_cast<int>(sy);
    if (sy - row < 0.2 || sy - row > 0.8) continue;  // within a pixel of a block edge
    for (int wx = 0; wx < 960; ++wx, ++checked) wrong += pixels[static_cast<size_t>(wy * 960 + wx)] != Colour(shot, wx / 3, row);
  }
  EXPECT_EQ(wrong, 0) << "of " << checked;
  EXPECT_GT(checked, 960 * 300);
}

TEST_F(ViewerWindow, XEndsTheRunAndClosingEndsAPause) {
  tree.Write("seq", "a.tqm", ViewerSequence(40));
  {
    Child viewer;
    Start(viewer, {"seq"});
    const Window window = FindWindow();
    ASSERT_NE(window, 0u) << ReadText(tree.File("err.txt"));
    Key(window, "x");
    EXPECT_EQ(viewer.Wait(5s), 1);
    EXPECT_EQ(ReadText(tree.File("out.txt")), "Loading a.tqm\n");
  }
  {
    Child viewer;
    Start(viewer, {"--no-aspect", "--scale", "2", "seq"});
    const Window window = FindWindow();
    ASSERT_NE(window, 0u);
    int width = 0;
    int height = 0;
    Grab(window, width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    Key(window, "p");
    std::this_thread::sleep_for(1200ms);  // more than a frame at the start-up delay of 900 ms
    EXPECT_EQ(viewer.Wait(100ms), -1);  // paused, not ended
    Close(window);
    EXPECT_EQ(viewer.Wait(5s), 1);
    ExpectNoSanitizerReport();
  }
}

TEST_F(ViewerWindow, ResizedWindowLetterboxesAndKeysWithoutACharacterEndAPause) {
  tree.Write("seq", "a.tqm", ViewerSequence(40));
  Child viewer;
  Start(viewer, {"seq"});
  const Window window = FindWindow();
  ASSERT_NE(window, 0u);
  Tool("xdotool windowmove " + std::to_string(window) + " 0 0");
  Tool("xdotool windowsize " + std::to_string(window) + " 1280 800");
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  for (auto end = std::chrono::steady_clock::now() + 5s; width != 1280 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    pixels = Grab(window, width, height);
  }
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 800);
  std::this_thread::sleep_for(300ms);
  pixels = Grab(window, width, height);
  ASSERT_EQ(pixels.size(), 1280u * 800u);
  // The 4:3 picture is 1066 x 800, centred between black bars of 107 columns.
  const auto columnLit = [&](int xx) {
    for (int y = 0; y < height; ++y)
      if (pixels[static_cast<size_t>(y * width + xx)] != 0) return true;
    return false;
  };
  for (const int xx : {0, 106, 1174, 1279}) EXPECT_FALSE(columnLit(xx)) << xx;
  EXPECT_TRUE(columnLit(108));  // the labels and the playback window start at the left edge
  // Keys typed within one frame would be lost as typed ahead: no delay, and a pause between keys.
  Key(window, "0");
  std::this_thread::sleep_for(300ms);
  Key(window, "p");
  std::this_thread::sleep_for(300ms);
  Key(window, "Left");  // ends the pause like any key; were it ignored, the x would end it instead
  std::this_thread::sleep_for(300ms);
  Key(window, "x");
  EXPECT_EQ(viewer.Wait(5s), 1);
}
