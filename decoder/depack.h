// Frame codec (unit DEPACK): rebuilds a frame from the previous one and the packed data of a
// frame record, and applies the correction chunks that follow the packed data.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/bmp.h"
#include "decoder/faults.h"
#include "screen/frame.h"

// Reader position: the byte the bit reader is in and the bits of it already consumed (from the
// most significant bit). input_end_ptr is the end of the current frame record: bytes at or past
// it read as 0, and the header reader never moves input_byte_ptr past it.
extern const uint8_t* input_byte_ptr;
extern uint16_t input_bit_pos;
extern const uint8_t* input_end_ptr;

extern std::array<uint8_t, 256> sort_key;

// Outcome of the latest Decode, or of the latest chunk applier (which set it to kCodecOk or to
// one of the chunk codes): one of the kCodec values of decoder/faults.h.
extern uint16_t ErrorCodeX;

// Cell kinds.
inline constexpr uint8_t CELL_VEC0 = 0;
inline constexpr uint8_t CELL_VEC1 = 1;
inline constexpr uint8_t CELL_VEC2 = 2;
inline constexpr uint8_t CELL_FILL = 3;
inline constexpr uint8_t CELL_TWOTONE = 4;
inline constexpr uint8_t CELL_SAME = 5;
inline constexpr uint8_t CELL_VECX = 6;
inline constexpr uint8_t CELL_VECY = 7;

inline constexpr int kMaxKinds = 15;
inline constexpr size_t kPatternBytes = 128;  // the pattern of a 32 x 32 two-colour cell

// The frame header as it is read from the packed data (wShift is kept beside it).
struct FrameHeader {
  uint8_t bFlags = 0;
  uint8_t bAuxA = 0;
  uint16_t wAuxB = 0;
  uint8_t bCellLog = 0;
  uint8_t bAuxC = 0;
  uint8_t bAuxD = 0;
  uint8_t bVecBits0 = 0;
  uint8_t bVecBits1 = 0;
  uint8_t bVecBits2 = 0;
  uint8_t bVecLogX = 0;
  uint8_t bVecLogY = 0;
  uint8_t bNumKinds = 0;
  std::array<uint8_t, kMaxKinds> abCodeLen{};

  bool operator==(const FrameHeader&) const = default;
};

// Sets the n bytes from at to value, every store within them: 8-byte words, two a step from 16
// bytes on, the last ones overlapping those before, and two overlapping shorter words below 8
// bytes. A memset of a size known only at run time is a string store, whose start-up costs more
// than the few bytes a stretch of a table or a run of a key image holds. Always inlined, so that
// the BMI2 build of the side-4 loop, which fills its stretches with it, shares no copy of it.
[[gnu::always_inline]] inline void FillStretch(uint8_t* at, size_t n, uint8_t value) {
  const uint64_t word = 0x0101010101010101u * value;
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) {
      std::memcpy(at + i, &word, 8);
      std::memcpy(at + i + 8, &word, 8);
    }
    std::memcpy(at + n - 16, &word, 8);
    std::memcpy(at + n - 8, &word, 8);
    return;
  }
  const auto pair = [&](size_t size) {
    std::memcpy(at, &word, size);
    std::memcpy(at + n - size, &word, size);
  };
  if (n >= 8)
    pair(8);
  else if (n >= 4)
    pair(4);
  else if (n >= 2)
    pair(2);
  else if (n == 1)
    at[0] = value;
}

// The code table of one frame: awFirstCode[kind] is the first 8-bit window value that selects the
// kind, abCodeKind[window] the kind a window value selects. Entry 15 of awFirstCode is the end mark.
// BuildCodeTable writes every entry, complete table or not, so a table starts uncleared: cleared,
// it was cleared twice a frame.
struct CodeTable {
  std::array<uint16_t, kMaxKinds + 1> awFirstCode;
  std::array<uint8_t, 256> abCodeKind;
};

// Where the two frame buffers a sequence alternates between are known to hold the same bytes, by
// tiles of 8 x 8 pixels from the buffer's first row on: bit c of row r stands for buffer rows
// 8 r to 8 r + 7 and columns 8 c to 8 c + 7. After a frame that kept the map, a tile's bit is set
// where the frame's CELL_SAME cells left both buffers alike and nothing wrote the tile after them;
// each band of such a frame writes its rows of the map whole, and chunks clear the bits of the
// tiles they write. A map that no frame kept since the opening has no bit set.
inline constexpr size_t kTileSide = 8;
inline constexpr size_t kTilesPerRow = kStride / kTileSide;
inline constexpr size_t kTileRows = kFrameRows / kTileSide;
using AgreementMap = std::array<uint64_t, kTileRows>;

// The number of the tile that holds byte `ofs` of a frame buffer, kTilesPerRow to a row of tiles.
constexpr size_t TileOf(size_t ofs) { return ofs / (kStride * kTileSide) * kTilesPerRow + ofs % kStride / kTileSide; }

// Clears the bit of tile number k.
constexpr void ClearTile(AgreementMap& map, size_t k) { map[k / kTilesPerRow] &= ~(uint64_t{1} << (k % kTilesPerRow)); }

// What the sequence decoder, which alone knows that pbCur holds the frame before pbPrev, hands the
// codec so that a CELL_SAME cell may leave alone the tiles where pbCur already holds pbPrev's
// bytes: the map, kept by the frame before where fBefore, which the codec rewrites for this frame.
// A frame keeps the map only where the frame before could have: a lone frame that could (between
// shifted frames, say) would pay for a map that no frame uses.
struct Agreement {
  AgreementMap* map = nullptr;
  bool fBefore = false;     // the frame before kept the map
  bool fFitBefore = false;  // the frame before could keep the map
  bool fMarked = false;     // set by the codec where this frame keeps the map
  bool fFits = false;       // set by the codec where this frame could keep the map
};

// Every frame buffer handed to the codec (pbPrev, pbCur, pbScratch) is kFrameBufferSize bytes, and
// pbCur is a buffer of its own (it never overlaps pbPrev or pbScratch). A whole-frame shift is
// folded into the cells' source offsets, so pbScratch is never written.
// dwPackLen is the length of the frame record that starts at pPackDat. The picture is the low 16
// bits of biWidth and biHeight; more than 320 x 200 is rejected.
// Answers 1 when the frame was decoded, 0 when it was rejected (ErrorCodeX says why).
int Decode(const BITMAPINFOHEADER* pInfo, const uint8_t* pbPrev, uint8_t* pbCur,
           const uint8_t* pPackDat, uint8_t* pbScratch, size_t dwPackLen);

// Decode for the sequence decoder: the same bytes, with the tiles `agreement` says agree left alone.
int DecodeAgreeing(const BITMAPINFOHEADER* pInfo, const uint8_t* pbPrev, uint8_t* pbCur, const uint8_t* pPackDat,
                   size_t dwPackLen, Agreement& agreement);

// The header bit reader: n from 0 to 16, first bit most significant.
uint16_t ReadBits(int n);
void sortn(const uint16_t* keys, int n);
// The previous frame as a shifted frame's cells read it: the whole buffer copied, then the picture
// moved by dx columns and dy rows (-128 to 127), the strips it uncovers keeping their own pixels.
// Decode does not call it (it reads the previous frame at shifted offsets instead); it is the
// plain form of what the cells read. The picture is limited to 320 x 200.
void ShiftDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* pbSrc, uint8_t* pbDst, int dx, int dy);

// Lower-level steps of Decode, exported for tests and tools.
// Puts the bit reader at the start of a record of dwLen bytes.
void StartBitReader(const uint8_t* pbData, size_t dwLen);
// True when the reader has consumed bits past input_end_ptr.
bool BitReaderOverrun();
// Reads every header field and the fill bits; wShift is 0 unless flag bit 2 brings one.
void ReadFrameHeader(FrameHeader& header, uint16_t& wShift);
// Answers 1 when the code lengths fill the table exactly, 0 otherwise (the table is then partial).
int BuildCodeTable(const FrameHeader& header, CodeTable& table);
// The codec error for field widths or a cell side that the cell loop cannot handle for a kind in
// use, or kCodecOk.
uint16_t CheckCellFields(const FrameHeader& header);
// A whole-frame shift: dx columns right, dy rows up (to higher buffer rows).
struct FrameShift {
  int dx = 0;
  int dy = 0;
};
// The cell loop over a wWidth x wHeight picture, cell data from input_byte_ptr to input_end_ptr,
// reading pbPrev as ShiftDIB(pbPrev, shift) would leave it.
// Answers 1, or 0 with ErrorCodeX kCodecOutOfData when the cells used bits past the end
// (input_byte_ptr then stands at input_end_ptr). A cell that selects a kind above 7 is the failed
// check "0". Writes are clipped to kFrameBufferSize; source bytes outside it read as 0.
// With an agreement (plain frames only), as DecodeAgreeing.
int DecodeCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                const uint8_t* pbPrev, uint8_t* pbCur, FrameShift shift = {}, Agreement* agreement = nullptr);
// The builds of the plain cell loop of side 4: the plain one, and on x86-64 one with the BMI2
// shifts, which DecodeCells runs wherever the processor has them. Both give the same pictures;
// the tests run each in turn. UseCellLoopBuild takes only a build that CanRunCellLoopBuild allows.
enum class CellLoopBuild : uint8_t { kPlain, kBmi2 };
bool CanRunCellLoopBuild(CellLoopBuild build);
void UseCellLoopBuild(CellLoopBuild build);

// chunk is the byte after the 'P' tag / the 'C' tag itself; dwLength is the chunk's length as the
// caller read it from the chunk and found to fit the frame record: L of the error-pixel chunk,
// counted from the byte after the tag, or L of the blob chunk, counted from the tag. Neither
// applier reads that length again. Both answer 1; neither reads past dwLength bytes from chunk
// nor writes outside the kFrameBufferSize frame buffer. A damaged chunk stops where the damage
// is found and leaves its code in ErrorCodeX: a code cut off by the end of the chunk
// (kCodecPixelsCut, kCodecBlobsCut) or an error pixel below the width but past the last row of
// the picture, which is not written (kCodecPixelPastPicture). A sound chunk leaves kCodecOk. A
// blob count that runs past the grid ends the chunk soundly. Given an agreement map, both clear
// the bit of every tile they write in it.
int PlotErrPixonDIB8(const uint8_t* chunk, const BITMAPINFOHEADER* pInfo, uint8_t* pbFrame, size_t dwLength,
                     AgreementMap* pAgree = nullptr);
int PlotBlobonDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* chunk, uint8_t* pbFrame, size_t dwLength,
                  AgreementMap* pAgree = nullptr);

// The text of an ErrorCodeX value ("code lengths do not fill the code table"), from the table of
// faults.
const char* CodecErrorText(uint16_t code);
