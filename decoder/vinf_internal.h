// State and helpers shared by the files of unit VINF, not by other units.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/bmp.h"
#include "decoder/bytes.h"
#include "decoder/depack.h"
#include "decoder/faults.h"

// What the sequence header says, derived from its words.
struct HeaderFacts {
  uint16_t H = 0;
  uint16_t NumFrames = 0;
  uint16_t NumKeys = 0;
  uint16_t NumVecs = 0;
  std::array<uint32_t, 20> FposKey{};
  std::array<uint16_t, 20> PosKey{};
};

inline constexpr uint16_t kMinHeader = 12;
inline constexpr uint16_t kMaxHeader = 1024;  // Sizes holds 512 words
inline constexpr uint16_t kMaxKeys = 19;      // key index slots 1 to 19
inline constexpr uint32_t kMaxImage = 65500;  // cap of the key image length

// The first estimate of the frame count and the derivation of counts and key index.
void DeriveHeader(const std::array<uint16_t, 512>& words, HeaderFacts& facts);
// KeySize[k] from the key-size table that follows the frame-size table.
uint32_t KeySizeOf(const std::array<uint16_t, 512>& words, uint16_t numFrames, int k);

BITMAPINFOHEADER ReadInfoHeader(ByteReader& reader);
// Length S of the key image: biSizeImage, or computed from padded rows of at most 200 rows.
uint32_t KeyImageLength(const BITMAPINFOHEADER& header);
void LimitHeight(BITMAPINFOHEADER& header);

// The longest key record the limits allow: bitmap header, 256 colours, the capped image and
// padding below 65536 bytes.
inline constexpr uint32_t kMaxKeyRecord = kInfoHeaderBytes + 1024 + kMaxImage + 65535;

// The limits a key record's bitmap header must meet, the first key's at the opening and every
// later key's when the frame advance reaches it. fPicture adds the picture size. Appends a message
// per fault; answers false when the record cannot be laid out (too many colours, or a length that
// does not fit its parts), so that nothing after can be checked.
bool CheckKeyHeader(const BITMAPINFOHEADER& raw, uint32_t keySize, bool fPicture, std::vector<std::string>& faults);

// Checks a file's container as far as `prefix` (the file's first bytes) reaches; fileLength is
// the whole file's length. fPicture adds the picture-size checks that the opening leaves to its own
// failed check. Appends a message per fault; answers true when none was found.
// fStreamed adds that every frame record fits a stream buffer. A record cut by the end of the
// file is no fault of the container: *pwComplete gets the frames before it (NumFrames when none).
bool CheckContainer(std::span<const uint8_t> prefix, uint64_t fileLength, bool fPicture,
                    std::vector<std::string>& faults, bool fStreamed = false, uint16_t* pwComplete = nullptr);

// Decoder context, not exported.
struct DecoderContext {
  int hTQMfile = -1;
  std::array<char, 128> szTQMfile{};
  std::vector<uint8_t> arena;           // the one heap block of the context
  uint8_t* pbBigBuffer = nullptr;
  std::array<uint8_t*, 4> SBuff{};
  std::array<uint8_t*, 2> VecBuff{};
  std::array<uint32_t, 2> dwVecLen{};   // bytes loaded into each stream buffer
  int Cycle = 0;
  uint8_t* ActiveBuffer = nullptr;
  uint8_t* PrevBuffer = nullptr;
  const uint8_t* pPack = nullptr;
  const uint8_t* buffptr = nullptr;
  uint16_t vbu = 0;
  uint16_t FirstLen = 0;
  uint16_t SecondLen = 0;
  uint16_t blobsz = 0;
  BITMAPINFOHEADER InfoHeader{};
  const uint8_t* pbImage = nullptr;     // memory mode: the file image and its length (pbMem lies in it)
  size_t dwImageLen = 0;
  bool fFailed = false;                 // a frame fault ended the sequence
  uint16_t wComplete = 0;               // frames whose records lie whole inside the file
  std::vector<uint8_t> keyBlock;        // file mode: the next later key record, read with its batch
  uint32_t dwKeyLen = 0;                // bytes of it delivered
  // Where SBuff[1] and SBuff[2] agree, whether the current frame kept that map and whether it
  // could have. Only the frame advance writes frame buffers after the opening.
  AgreementMap agreement{};
  bool fAgreeMarked = false;
  bool fAgreeFits = false;
  // The latest upright copy: where it went and the frame it took. The copy of the next frame to
  // the same place need not move the tiles that frame left agreeing with the one before: the
  // destination holds their bytes already.
  const uint8_t* pbLatestCopy = nullptr;
  uint16_t wLatestCopied = 0;
};
extern DecoderContext ctx;

// Nothing known of where the frame buffers agree: at the opening, and wherever the alternation
// of the buffers may be broken.
void ForgetAgreement();

void SetFault(uint16_t frame, std::string text);

// Replaces the picture by the later key image in `record` (KeySize bytes as far as they are at
// hand), over a copy of the frame before it. Answers "" or the fault that ends the sequence.
std::string ExpandLaterKey(std::span<const uint8_t> record, uint32_t keySize);
// The key number k of a later key image at the given frame, or 0.
int KeyNumberOf(uint16_t frame);
// File mode: loads a stream buffer with the batch that begins at frame `first`. A batch that
// begins with a later key image first reads that key record, which lies before the batch's
// records in the file, into the key block. Answers the bytes asked for.
uint16_t LoadBatch(size_t buffer, int first);
