// The options of both players: the window, and headless runs with their scripts and outputs.
#pragma once
#include <string>

#include "cli/cli.h"
#include "platform/session.h"

// `what` names what the screen shows ("screen", "picture") and `dumpBytes` what a dump holds of
// each frame ("the 64000 screen bytes").
void AddPlaybackOptions(CLI::App& app, SessionOptions& options, const std::string& what, const std::string& dumpBytes);
// After parsing: notes which options were given; answers -1, or the status of a usage error.
int CheckPlaybackOptions(const CLI::App& app, SessionOptions& options);
