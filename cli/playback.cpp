/*
 * Declares the playback options on a CLI11 parser and, after the parse, refuses combinations that
 * no single option can judge. The first function binds the options to fields of one
 * SessionOptions, which must therefore outlive the parse. The second asks the same parser which
 * options were given, so it belongs after a CliParse that answered -1.
 */
#include "cli/playback.h"

void AddPlaybackOptions(CLI::App& app, SessionOptions& options, const std::string& what, const std::string& dumpBytes) {
  app.add_flag("--headless", options.fHeadless, "Run without a window; the " + what +
                " stays in memory. Without --frames, once no scripted key is left, the run ends after the last file");
  app.add_option("--keys", options.szKeys,
                 "With --headless: keys to press, tokens N:K separated by spaces (key K is waiting from "
                 "keyboard poll N on; one poll per frame, counted from 0)")
      ->type_name("SCRIPT");
  app.add_option("--frames", options.dwFrames, "With --headless: leave as with X once N frames are drawn")
      ->type_name("N")
      ->check(CliWholeNumber("a number of frames", 0, INT64_MAX));
  app.add_option("--dump", options.szDump,
                 "Write " + dumpBytes + " of every drawn frame to FILE, frame after frame (a file of that name "
                 "is replaced at the end of the run)")
      ->type_name("FILE");
  app.add_option("--screenshot", options.szScreenshot, "At the end, write the last " + what + " to FILE as a PNG")
      ->type_name("FILE");
  app.add_option("--scale", options.window.iScale, "Window size: N times the " + what + " (default 3)")
      ->type_name("N")
      ->check(CliWholeNumber("a whole number", 1, 16));
  // A callback, because giving this flag has to turn a field off; without the flag it does not run
  // and fAspect keeps its default.
  app.add_flag("--no-aspect", [&options](int64_t) { options.window.fAspect = false; },
               "Square pixels instead of the 4:3 shape of the screen");
  app.add_flag("--fullscreen", options.window.fFullscreen, "Start in full screen (F11 or Alt+Enter switch)");
  // For CLI11 an empty answer from a check means accepted, and any text is the refusal.
  for (const char* name : {"--dump", "--screenshot"})
    app.get_option(name)->check(
        [](const std::string& value) { return value.empty() ? std::string("needs a file name") : std::string(); });
}

int CheckPlaybackOptions(const CLI::App& app, SessionOptions& options) {
  // Counts and not values, since --frames 0 passes the range check and still has to register as
  // given.
  options.fKeys = app.get_option("--keys")->count() > 0;
  options.fFrames = app.get_option("--frames")->count() > 0;
  if (!options.fHeadless && (options.fKeys || options.fFrames))
    return CliUsageError(app, std::string(options.fKeys ? "--keys" : "--frames") + " works only with --headless");
  return -1;
}
