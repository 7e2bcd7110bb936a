// The in-memory platform behind the viewer's headless run (and behind tools and tests): a
// scripted keyboard, an optional frame limit, and a dump of every drawn frame.
//
// Key script: tokens "N:K" separated by spaces; key K (one character, or one of the names space,
// esc, left, right, home and end) is waiting from keyboard poll N on. Polls are counted from 0,
// one per drawn frame: poll N is the one made when N frames have been drawn. A read that waits (pause, hold) takes the next scripted key whatever its
// number; when none is left, the run is asked to end (RequestQuit).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

bool HeadlessSetKeys(const std::string& script, std::string& err);
// From the poll made once `frames` frames have been drawn on, X is waiting.
void HeadlessSetFrameLimit(uint64_t frames);
// Every drawn frame's bytes (the 64000 of the surface, or a player's picture) are appended to the dump, which appears under its
// name only when HeadlessCloseDump succeeds.
bool HeadlessOpenDump(const std::string& path, std::string& err);
bool HeadlessCloseDump(std::string& err);
uint64_t HeadlessFramesDrawn();
// No script, no limit, no dump, no frames drawn.
void HeadlessReset();

// Used by the platform layer itself.
bool HeadlessKeyWaiting();
// Something still decides when the run ends: a frame limit, or a scripted key not yet read.
bool HeadlessRunsOn();
int HeadlessReadKey();
void HeadlessFrameDrawn(const uint8_t* frame, size_t bytes);
