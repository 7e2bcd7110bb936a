// Our stand-in for the DOS keyboard and timer services: is a key waiting, read one key without
// echo, wait a number of milliseconds. Keys are 8-bit character codes; a key is consumed when it
// is read. When the run has to end from outside (the window was closed, the key script ran dry),
// QuitRequested() turns true: ReadKey() then answers kKeyQuit at once and delays return at once.
#pragma once
#include <cstdint>

inline constexpr int kKeyQuit = -1;
// Keys without a character come as a PC's BIOS gives them: the scan code in the high byte and 0
// in the low byte, which a program that looks at the character alone takes for no command.
inline constexpr int kKeyHome = 0x4700;
inline constexpr int kKeyLeft = 0x4B00;
inline constexpr int kKeyRight = 0x4D00;
inline constexpr int kKeyEnd = 0x4F00;

bool KeyWaiting();
// The next key; waits when none is waiting. kKeyQuit when the run has to end.
int ReadKey();
void DelayMs(uint32_t ms);

bool QuitRequested();
void RequestQuit();
// A player has come round to its first file again. A run nobody watches, with no frame limit and
// no scripted key still to come, would repeat the same frames for ever, its dump growing without
// end: it ends here instead.
void PassEnded();
// Back to the start-up state (no quit requested); for tests.
void ResetQuit();
