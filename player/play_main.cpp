// tqm-play, which `tqm play` starts: sequences shown whole, in a window or headless. It is a
// program of its own so that tqm, run far more often, does not load SDL and the many display
// libraries behind it at every start (about 9 ms each time).
#include <string>

#include "cli/playback.h"
#include "player/player.h"

int main(int argc, char** argv) {
  PlayerOptions player;
  SessionOptions session;
  CLI::App app{"Plays each FILE in turn, again and again, showing its whole picture at its own size and in its own "
               "colours.",
               "tqm play"};
  CliSetUp(app);
  app.add_option("FILE", player.files, "the sequences")->required();
  app.add_option("--delay", player.dwDelayMs, "Milliseconds after each frame (default 100; the digits set 0 to 900)")
      ->type_name("MS")
      ->check(CliWholeNumber("milliseconds", 0, 60000));
  app.add_flag("--no-counter", [&player](int64_t) { player.fCounter = false; },
               "Start with the frame counter hidden (C shows it)");
  AddPlaybackOptions(app, session, "picture", "the W x H bytes of the picture");
  app.footer("Keys: space pause and go on; Left, Right a frame back or on; Home, End the first or last frame;\n"
             "0..9 the delay; P wait for a key; N, B the next or previous file; C the frame counter;\n"
             "F11 or Alt+Enter full screen; Q, Esc or X leave.\n"
             "Key scripts name the keys without a character as space, esc, left, right, home and end.\n");
  if (const int status = CliParse(app, argc - 1, argv + 1); status >= 0) return status;
  if (const int status = CheckPlaybackOptions(app, session); status >= 0) return status;
  player.szScreenshot = session.szScreenshot;
  if (const int status = SessionBegin(session, "tqm play"); status >= 0) return status;
  int status = PlayFiles(player);
  if (!SessionEnd(session, "tqm play")) status = 1;
  return status;
}
