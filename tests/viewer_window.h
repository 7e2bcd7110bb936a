// Running the real tqmshow (or tqm-play) in a window on a virtual X server (Xvfb), for the window tests: the
// server and the viewer as child processes, keys through xdotool, the window's pixels through
// Xlib, closing the window as a window manager would ask for it. Include it last: the X headers'
// macros (None, Bool, Status) would clash with headers after it.
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer_fixture.h"
#include <X11/Xlib.h>

inline bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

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

inline int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// How long a window test waits for what it expects to see: a guard against a hang only. Every
// wait ends as soon as the program shows what was waited for.
inline constexpr std::chrono::seconds kHangGuard{60};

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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

// Centre of surface pixel (sx, sy) in a 960 x 720 window (the default scale of 3 in the 4:3
// shape): 3 columns by 3.6 rows per pixel.
inline size_t CentreOf(int sx, int sy) {
  const int wx = sx * 3 + 1;
  const int wy = (sy * 36 + 18) / 10;
  return static_cast<size_t>(wy * 960 + wx);
}

// True when a 960 x 720 window of tqmshow shows the hold wait at the end of a file: "LAST FRAME
// OF FILE." at cell (0, 3).
inline bool HoldWaitShown(const std::vector<uint32_t>& pixels, int width, int height) {
  if (width != 960 || height != 720) return false;
  ScreenImage message{};
  DrawText(message, 0, 3, "LAST FRAME OF FILE.");
  for (int sy = 18; sy < 23; ++sy)
    for (int sx = 0; sx < 114; ++sx)
      if ((pixels[CentreOf(sx, sy)] != 0) != (message[static_cast<size_t>(sy * 320 + sx)] != 0)) return false;
  return true;
}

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
      // No auto-repeat: a key that a loaded machine holds down past the repeat delay would come twice.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-r",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const int guardMs = static_cast<int>(std::chrono::milliseconds(kHangGuard).count());
    while (poll(&p, 1, guardMs) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display = ":" + number;
    dpy = x.OpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
  }
  void TearDown() override {
    if (dpy) x.CloseDisplay(dpy);
  }

  void Start(Child& viewer, const std::vector<std::string>& args, const std::string& program = "tqmshow") {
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
      // A stream left unredirected would put the program's messages in the test's own output and
      // leave err.txt empty: without both files the program does not start.
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
      close(out);
      close(err);
      std::vector<std::string> all = {std::string(TQM_BIN_DIR) + "/" + program};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  std::string Tool(const std::string& command) {
    const std::filesystem::path out = tree.File("tool.txt");
    std::system(("DISPLAY=" + display + " timeout " + std::to_string(kHangGuard.count()) + " " + command + " >" + ShellQuote(out.string()) + " 2>/dev/null").c_str());
    return ReadText(out);
  }

  Window FindWindow(const std::string& title = "^TQMSHOW$") {
    const std::string found = Tool("xdotool search --sync --onlyvisible --name '" + title + "'");
    return static_cast<Window>(std::strtoul(found.c_str(), nullptr, 10));
  }

  // Starts the viewer and answers its window, 0 when none appeared.
  Window StartWindow(Child& viewer, const std::vector<std::string>& args) {
    Start(viewer, args);
    return FindWindow();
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

  // Both streams of the program, for a failure message: a message may be on either.
  std::string Streams() {
    return "standard error: \"" + ReadText(tree.File("err.txt")) + "\", standard output: \"" +
           ReadText(tree.File("out.txt")) + "\"";
  }

  void ExpectNoSanitizerReport() {
    EXPECT_EQ(ReadText(tree.File("err.txt")).find("Sanitizer"), std::string::npos) << ReadText(tree.File("err.txt"));
  }

  // The window's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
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

  using Shows = std::function<bool(const std::vector<uint32_t>& pixels, int width, int height)>;
  // Grabs the window until what it shows passes `shows`; false when it never did.
  bool WaitUntilShown(Window window, const Shows& shows, std::vector<uint32_t>& pixels, int& width, int& height) {
    for (const auto end = std::chrono::steady_clock::now() + kHangGuard;;) {
      pixels = Grab(window, width, height);
      if (!pixels.empty() && shows(pixels, width, height)) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The top rows of tqmshow's window: the frame counter and the top of the frame strip, which
  // change with every frame drawn and with nothing else.
  std::vector<uint32_t> TopRows(Window window) {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels = Grab(window, width, height);
    pixels.resize(std::min(pixels.size(), static_cast<size_t>(width) * static_cast<size_t>(height / 50)));
    return pixels;
  }

  // Waits until tqmshow has drawn `count` frames from now on. A key sent before is read by the
  // time the second is drawn: the poll before it came after the key.
  bool WaitForFrames(Window window, int count) {
    std::vector<uint32_t> seen = TopRows(window);
    for (const auto end = std::chrono::steady_clock::now() + kHangGuard; count > 0;) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<uint32_t> now = TopRows(window);
      if (now.empty() || now == seen) continue;
      seen = std::move(now);
      --count;
    }
    return true;
  }

  ViewerTree tree;
  Xlib x;
  Child server;
  std::string display;
  Display* dpy = nullptr;
};
