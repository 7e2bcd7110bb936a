/*
 * Stands in for a keyboard and a screen with a script of keys, a frame counter and an optional
 * dump file, all kept in file-level state. Each drawn frame advances the counter, which serves as
 * the clock: it decides when a scripted key is due and when the frame limit is reached.
 * HeadlessReset puts everything back to the start.
 */
#include "platform/headless.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/files.h"
#include "platform/input.h"

namespace {
struct ScriptKey {
  // The key is waiting once this many frames have been drawn; 0 means before the first.
  uint64_t dwPoll = 0;
  int iKey = 0;
};

// Keys a script can name that a single character cannot stand for.
constexpr std::pair<std::string_view, int> kKeyNames[] = {
    {"space", ' '}, {"esc", 27}, {"left", kKeyLeft}, {"right", kKeyRight}, {"home", kKeyHome}, {"end", kKeyEnd}};

bool KeyNamed(const std::string& name, int& key) {
  if (name.size() == 1) {
    // Through unsigned, so that bytes above 127 do not become negative key codes.
    key = static_cast<uint8_t>(name[0]);
    return true;
  }
  for (const auto& [text, code] : kKeyNames)
    if (name == text) {
      key = code;
      return true;
    }
  return false;
}

std::string KeyNames() {
  std::string names;
  for (const auto& [text, code] : kKeyNames) names += (names.empty() ? "" : ", ") + std::string(text);
  return names;
}
std::vector<ScriptKey> aKeys;
size_t iNextKey = 0;
// The largest value stands for no limit.
uint64_t dwFrameLimit = std::numeric_limits<uint64_t>::max();
bool fLimitReached = false;
uint64_t dwFramesDrawn = 0;
std::unique_ptr<AtomicFile> pDump;
}  // namespace

// Parses into a local list, so a bad token leaves the earlier script in force.
bool HeadlessSetKeys(const std::string& script, std::string& err) {
  std::vector<ScriptKey> keys;
  size_t pos = 0;
  while (pos < script.size()) {
    if (script[pos] == ' ') {
      ++pos;
      continue;
    }
    const size_t end = std::min(script.find(' ', pos), script.size());
    const std::string token = script.substr(pos, end - pos);
    pos = end;
    // The first colon splits the token, so "5::" is the colon key at poll 5. A space separates
    // tokens and therefore has to be written as "5:space".
    const size_t colon = token.find(':');
    ScriptKey key;
    const char* first = token.data();
    const char* last = first + (colon == std::string::npos ? 0 : colon);
    const auto [ptr, ec] = std::from_chars(first, last, key.dwPoll);
    // Checking ptr against last refuses trailing characters, as in "1a:x"; a number too big for 64
    // bits shows up in ec.
    if (colon == std::string::npos || colon == 0 || ec != std::errc{} || ptr != last ||
        !KeyNamed(token.substr(colon + 1), key.iKey)) {
      err = "bad key script token \"" + token + "\" (expected N:K, a poll number and one character or a key name: " +
            KeyNames() + ")";
      return false;
    }
    keys.push_back(key);
  }
  // Stable, so keys with the same poll number keep the order in which they were written.
  std::stable_sort(keys.begin(), keys.end(), [](const ScriptKey& a, const ScriptKey& b) { return a.dwPoll < b.dwPoll; });
  aKeys = std::move(keys);
  iNextKey = 0;
  return true;
}

void HeadlessSetFrameLimit(uint64_t frames) { dwFrameLimit = frames; }

bool HeadlessOpenDump(const std::string& path, std::string& err) {
  pDump = std::make_unique<AtomicFile>();
  if (AtomicOpen(*pDump, path, err)) return true;
  pDump.reset();
  return false;
}

bool HeadlessCloseDump(std::string& err) {
  if (!pDump) return true;
  // Also fails when an earlier frame could not be written, since AtomicFile remembers that.
  const bool ok = AtomicCommit(*pDump, err);
  pDump.reset();
  return ok;
}

uint64_t HeadlessFramesDrawn() { return dwFramesDrawn; }

void HeadlessReset() {
  aKeys.clear();
  iNextKey = 0;
  dwFrameLimit = std::numeric_limits<uint64_t>::max();
  fLimitReached = false;
  dwFramesDrawn = 0;
  // Drops an open dump without committing it; HeadlessCloseDump must come first if it is to be
  // kept.
  pDump.reset();
}

// The limit is noticed here and then stays noticed; HeadlessReadKey relies on that flag and does
// not compare the counts itself.
bool HeadlessKeyWaiting() {
  // The poll number is the number of frames drawn so far.
  if (dwFramesDrawn >= dwFrameLimit) fLimitReached = true;
  return fLimitReached || (iNextKey < aKeys.size() && aKeys[iNextKey].dwPoll <= dwFramesDrawn);
}

bool HeadlessRunsOn() {
  return dwFrameLimit != std::numeric_limits<uint64_t>::max() || iNextKey < aKeys.size();
}

int HeadlessReadKey() {
  // The X of the frame limit stays waiting: the viewer leaves on it.
  if (fLimitReached) return 'x';
  // Hands out the next key even if its poll has not come yet.
  if (iNextKey < aKeys.size()) return aKeys[iNextKey++].iKey;
  // With the script used up no key can ever arrive, so a read ends the program instead of waiting.
  RequestQuit();
  return kKeyQuit;
}

void HeadlessFrameDrawn(const uint8_t* frame, size_t bytes) {
  ++dwFramesDrawn;
  if (pDump) AtomicWrite(*pDump, frame, bytes);
}
