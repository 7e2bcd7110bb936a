// Clean files: hand-made files that each break one rule, clean ones, the notes, and tqm info.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "clean/clean.h"
#include "decoder/vinf.h"
#include "platform/files.h"
#include "testkit/bitwriter.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"

namespace {

uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(1 + x + 16 * y); }

// A header with offset fields of 8 bits (VECX and VECY too) and the given code lengths of kinds 0 to 7.
FrameHeader CellHeader(uint8_t cellLog, std::array<uint8_t, 8> lengths) {
  FrameHeader h;
  h.bFlags = 1;
  h.bCellLog = cellLog;
  h.bVecBits0 = h.bVecBits1 = h.bVecBits2 = 8;
  h.bVecLogX = h.bVecLogY = 7;
  h.bNumKinds = 8;
  std::copy(lengths.begin(), lengths.end(), h.abCodeLen.begin());
  return h;
}
// Two kinds of one bit each: the lower kind number has code 0.
constexpr std::array<uint8_t, 8> kSameOrVecY = {9, 9, 9, 9, 9, 1, 9, 1};
constexpr std::array<uint8_t, 8> kSameOrVecX = {9, 9, 9, 9, 9, 1, 1, 9};
constexpr std::pair<uint32_t, int> kSame = {0, 1};
// A VECX or VECY cell (the other one-bit code) with an 8-bit offset d from -128 to 128.
std::vector<std::pair<uint32_t, int>> Offset(int d) { return {{1, 1}, {static_cast<uint32_t>(d > 0 ? d - 1 : d + 256), 8}}; }

std::vector<uint8_t> Packed(const FrameHeader& h, const std::vector<std::pair<uint32_t, int>>& fields,
                            uint16_t wShift = 0) {
  BitWriter w;
  PutFrameHeader(w, h, wShift);
  for (const auto& [value, bits] : fields) PutBits(w, value, bits);
  PutFill(w);
  return w.bytes;
}

// Every cell CELL_SAME, at side 2^cellLog.
std::vector<uint8_t> SameFrame(uint8_t cellLog) { return Packed(CellHeader(cellLog, {9, 9, 9, 9, 9, 0, 9, 9}), {}); }

TestSequence Raw(int width, int height, std::vector<std::vector<uint8_t>> records) {
  TestSequence s = TestRawSequence(width, height, Ramp);
  for (auto& r : records) s.records.push_back({std::move(r)});
  return s;
}

// A 16 x 12 picture in RLE8 whose codes end after 11 rows: the top row is never written.
TestSequence GapInView() {
  std::vector<uint8_t> codes;
  for (int row = 0; row < 11; ++row) codes.insert(codes.end(), {16, static_cast<uint8_t>(row + 1), 0, 0});
  codes.insert(codes.end(), {0, 1});
  TestSequence s = Raw(16, 12, {TestSamePacked()});
  s.info = TestInfoHeader(16, 12, 1, static_cast<uint32_t>(codes.size()));
  s.image = codes;
  return s;
}

// Frame 2 keeps the rows 12 to 15 above the picture, which the key never wrote, in its whole
// cells; frame 3 copies them four rows down into view.
TestSequence GapCopiedIntoView() {
  std::vector<std::pair<uint32_t, int>> cells = {kSame, kSame};
  for (int i = 0; i < 2; ++i)
    for (const auto& f : Offset(4)) cells.push_back(f);
  return Raw(16, 12, {TestSamePacked(), Packed(CellHeader(3, kSameOrVecY), cells)});
}

// The first cell reads the 8 columns right of the picture.
TestSequence SourcePastThePicture() {
  std::vector<std::pair<uint32_t, int>> cells = Offset(16);
  for (int i = 0; i < 3; ++i) cells.push_back(kSame);
  return Raw(16, 12, {Packed(CellHeader(3, kSameOrVecX), cells)});
}

// Width 12 in cells of 8: the second band starts 4 columns right. The 4 columns it leaves are
// painted by error pixels, so that every shown pixel is defined.
TestSequence Drift() {
  std::vector<uint8_t> record = TestSamePacked();
  std::vector<uint8_t> pixels;
  for (int row = 8; row < 16; ++row) {
    pixels.insert(pixels.end(), {static_cast<uint8_t>(row == 8 ? 96 : 8), 7});
    for (int col = 1; col < 4; ++col) pixels.insert(pixels.end(), {0, 7});
  }
  record.push_back('P');
  PutLE16(record, static_cast<uint16_t>(pixels.size() + 2));
  record.insert(record.end(), pixels.begin(), pixels.end());
  return Raw(12, 16, {record});
}

// Four two-colour cells of side 2: two colours each, and no pattern.
TestSequence SmallTwoTone() {
  std::vector<std::pair<uint32_t, int>> cells;
  for (uint32_t i = 0; i < 4; ++i) cells.insert(cells.end(), {{10 + i, 8}, {20 + i, 8}});
  return Raw(4, 4, {Packed(CellHeader(1, {9, 9, 9, 9, 0, 9, 9, 9}), cells)});
}

TestSequence LaterKey() {
  TestSequence s = Raw(16, 12, {TestSamePacked()});
  std::vector<uint8_t> key = InfoHeaderBytes(s.info);
  key.insert(key.end(), s.palette.begin(), s.palette.end());
  key.insert(key.end(), s.image.begin(), s.image.end());
  s.records.push_back({key, true});
  s.records.push_back({TestSamePacked()});
  return s;
}

// Cells of 128 on 256 x 200: the second band's first cell writes rows 205 to 255, which in an
// arena of 64 KB blocks lie over rows 0 to 50 (columns 64 to 191) of the previous frame; the
// next cell copies from there, 128 rows down, into view.
TestSequence SpillReadBack(bool fIntoScratch) {
  std::vector<std::pair<uint32_t, int>> cells = {kSame, kSame, kSame};
  for (const auto& f : Offset(-128)) cells.push_back(f);
  if (!fIntoScratch) return Raw(256, 200, {Packed(CellHeader(7, kSameOrVecY), cells)});
  // Frame 3 is written into the second frame buffer, past which lies the scratch buffer that
  // holds a shifted frame (one column right) in the format's arena.
  FrameHeader shifted = CellHeader(7, kSameOrVecY);
  shifted.bFlags = 5;
  return Raw(256, 200, {SameFrame(7), Packed(shifted, cells, 0x0001)});
}

TEST(Clean, EachBrokenRuleIsReportedWithItsFrame) {
  struct Case {
    const char* name;
    TestSequence sequence;
    uint16_t frame;
    const char* rule;
    std::string detail;
  };
  const std::string never = " shown from bytes the file never defines ";
  const Case cases[] = {
      {"RLE8 gap in view", GapInView(), 1, "undefined-pixel", "16 pixels" + never + "(first at x 0, y 0)"},
      {"gap copied into view", GapCopiedIntoView(), 3, "undefined-pixel", "64 pixels" + never + "(first at x 0, y 0)"},
      {"source past the picture", SourcePastThePicture(), 2, "undefined-pixel", "64 pixels" + never + "(first at x 0, y 4)"},
      {"spill read back", SpillReadBack(false), 2, "undefined-pixel",
       "3264 pixels" + never + "(first at x 128, y 21); 3264 of them where writes past a 64 KB frame buffer reach the next"},
      {"spill into the shifted frame read back", SpillReadBack(true), 3, "undefined-pixel",
       "3264 pixels" + never + "(first at x 128, y 21); 3264 of them where writes past a 64 KB frame buffer reach the next"},
      {"drift", Drift(), 2, "band-drift",
       "width 12 is not a multiple of the cell side 8 and the picture has more than one band; decoders may start "
       "the bands in different places"},
      {"two-colour cells of side 2", SmallTwoTone(), 2, "two-colour-side",
       "4 two-colour cells of side 2, which paint from a pattern the frame never sets"},
      {"later key", LaterKey(), 3, "later-key",
       "a key image after the first, which decoders that step through frame records cannot play; the frames from "
       "here on are not checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image = BuildTQM(c.sequence);
    // Sound first: our decoder plays every frame.
    ASSERT_TRUE(ListContainerFaults(image.data(), image.size()).empty());
    const CleanReport report = CheckClean(image);
    ASSERT_TRUE(report.fSound) << report.szFault;
    ASSERT_EQ(report.unclean.size(), 1u);
    EXPECT_EQ(report.unclean[0].wFrame, c.frame);
    EXPECT_EQ(report.unclean[0].szRule, c.rule);
    EXPECT_EQ(report.unclean[0].szDetail, c.detail);
    EXPECT_FALSE(IsClean(report));
  }
}

TEST(Clean, SoundFilesThatKeepEveryRuleAreClean) {
  const std::string pastNote = "cells write past the 64 KB frame buffer; nothing reads what they reach";
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    bool fPastBlock;
  };
  std::vector<Case> cases = {
      {"small picture", BuildTQM(Raw(16, 12, {TestSamePacked(), TestMarkedRecord(9, 40)})), false},
      // The last band's whole cells reach past 64 KB; what they reach is never read.
      {"cells of 32", BuildTQM(Raw(320, 200, {SameFrame(5), SameFrame(5), SameFrame(5)})), true},
      {"cells of 128", BuildTQM(Raw(256, 200, {SameFrame(7), SameFrame(7), SameFrame(7)})), true},
  };
  for (const auto& entry : std::filesystem::directory_iterator(TQM_DEMO_TRACKS)) {
    Case demo{"demo", {}, false};
    std::string err;
    ASSERT_TRUE(ReadWholeFile(entry.path().string(), demo.image, err, kMaxSequenceBytes)) << err;
    cases.push_back(std::move(demo));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CleanReport report = CheckClean(c.image);
    EXPECT_TRUE(IsClean(report)) << report.szFault << (report.unclean.empty() ? "" : report.unclean[0].szDetail);
    EXPECT_EQ(std::find(report.notes.begin(), report.notes.end(), pastNote) != report.notes.end(), c.fPastBlock);
  }
}

TEST(Clean, DamageIsNotUncleanAndNotesTellTheRest) {
  std::vector<uint8_t> bad = TestSamePacked();
  bad[0] = 0;  // bFlags 0
  const CleanReport damaged = CheckClean(BuildTQM(Raw(16, 12, {bad})));
  EXPECT_FALSE(damaged.fSound);
  EXPECT_EQ(damaged.szFault, "frame 2: bad frame flags");
  EXPECT_TRUE(damaged.unclean.empty());
  EXPECT_FALSE(IsClean(damaged));

  const CleanReport noted = CheckClean(BuildTQM(Raw(16, 12, {TestMarkedRecord(9, 20000)})));
  EXPECT_TRUE(IsClean(noted));
  EXPECT_EQ(noted.notes, (std::vector<std::string>{
                             "colour 0 is red 0, green 255, blue 0, not black; tqmshow shows it black",
                             "1 record is longer than 16384 bytes (the longest 20000, frame 2); file mode cannot stream them"}));
}

TEST(Clean, InfoTellsCleanUncleanAndAnswersThreeWhenStrict) {
  TempDir dir;
  const std::string clean = dir / "clean.tqm";
  const std::string unclean = dir / "unclean.tqm";
  const std::string damaged = dir / "damaged.tqm";
  std::vector<uint8_t> bad = TestSamePacked();
  bad[0] = 0;
  ASSERT_TRUE(WriteTestFile(clean, BuildTQM(Raw(16, 12, {TestSamePacked()}))));
  ASSERT_TRUE(WriteTestFile(unclean, BuildTQM(SourcePastThePicture())));
  ASSERT_TRUE(WriteTestFile(damaged, BuildTQM(Raw(16, 12, {bad}))));
  const std::string line = "  unclean     frame 2: 64 pixels shown from bytes the file never defines (first at x 0, y 4)\n";

  ProcessResult r = RunProgram("tqm", {"info", clean, unclean});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  problems    none\n  clean       yes\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  clean       no\n" + line), std::string::npos) << r.out;
  EXPECT_EQ(RunProgram("tqm", {"info", "--strict", clean}).status, 0);
  EXPECT_EQ(RunProgram("tqm", {"info", "--strict", clean, unclean}).status, 3);
  // Damage outranks: a damaged file answers 1 and has no clean line.
  r = RunProgram("tqm", {"info", "--strict", unclean, damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("clean", r.out.find(damaged)), std::string::npos) << r.out;

  r = RunProgram("tqm", {"info", "--json", clean, unclean, damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"clean\": true, \"unclean\": [], \"notes\": ["), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"clean\": false, \"unclean\": [{\"frame\": 2, \"rule\": \"undefined-pixel\", \"detail\": "
                       "\"64 pixels shown from bytes the file never defines (first at x 0, y 4)\"}]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"clean\": null, \"unclean\": []"), std::string::npos) << r.out;
}

// --no-clean only decodes: the same problems, no clean verdict either way.
TEST(Clean, InfoWithoutTheCleanCheckStillFindsDamage) {
  TempDir dir;
  const std::string unclean = dir / "unclean.tqm";
  const std::string damaged = dir / "damaged.tqm";
  std::vector<uint8_t> bad = TestSamePacked();
  bad[0] = 0;
  ASSERT_TRUE(WriteTestFile(unclean, BuildTQM(SourcePastThePicture())));
  ASSERT_TRUE(WriteTestFile(damaged, BuildTQM(Raw(16, 12, {bad}))));

  ProcessResult r = RunProgram("tqm", {"info", "--no-clean", unclean});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  problems    none\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  clean "), std::string::npos) << r.out;
  const ProcessResult full = RunProgram("tqm", {"info", damaged});
  r = RunProgram("tqm", {"info", "--no-clean", damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, full.err);
  EXPECT_NE(r.out.find("  problem     "), std::string::npos) << r.out;
  r = RunProgram("tqm", {"info", "--no-clean", "--json", unclean});
  EXPECT_NE(r.out.find("\"problems\": [], \"clean\": null, \"unclean\": []"), std::string::npos) << r.out;
  r = RunProgram("tqm", {"info", "--no-clean", "--strict", unclean});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--strict excludes --no-clean"), std::string::npos) << r.err;
}

}  // namespace
