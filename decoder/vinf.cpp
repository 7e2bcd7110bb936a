// The decoder context: its arena, opening a sequence in memory or from a file, and the clean-up.
#include "decoder/vinf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decoder/vinf_internal.h"
#include "platform/files.h"
#include "screen/fail.h"
#include "screen/support.h"

int fMemory = 0;
const uint8_t* pbMem = nullptr;
uint32_t dwToAdd = 0;
std::array<uint16_t, 2> NumFramesBuf{};
std::array<RGBQUAD, 256> WinCTAB{};
std::array<uint16_t, 512> Sizes{};
uint16_t NumFrames = 0;
uint16_t NumKeys = 0;
uint16_t NumVecs = 0;
std::array<uint32_t, 20> FposKey{};
std::array<uint16_t, 20> PosKey{};
uint16_t VecPos = 0;
std::string szDecodeFault;
uint16_t wFaultFrame = 0;

DecoderContext ctx;

namespace {
constexpr const char* kUnit = "VINF";
constexpr size_t kArenaMemory = 3 * kFrameBufferSize;
constexpr size_t kArenaFile = kArenaMemory + 2 * kStreamBufferSize;
// The buffers start on a cache line (a frame buffer is a whole number of lines), so that no row
// of 320 bytes, and no aligned move within one, straddles more lines than it must.
constexpr size_t kArenaAlign = 64;

// The one allocation of a context: two frame buffers, the codec scratch buffer and, when file
// mode allocates it, the two stream buffers. Cleared only when allocated; an arena without stream
// buffers is made anew for file mode.
void PrepareArena(bool withStreams) {
  if (withStreams && ctx.pbBigBuffer && ctx.arena.size() < kArenaFile) {
    ctx.arena.clear();
    ctx.pbBigBuffer = nullptr;
  }
  if (!ctx.pbBigBuffer) {
    ctx.arena.assign((withStreams ? kArenaFile : kArenaMemory) + kArenaAlign - 1, 0);
    ctx.pbBigBuffer = ctx.arena.data() + (-reinterpret_cast<uintptr_t>(ctx.arena.data()) & (kArenaAlign - 1));
    Check(ctx.pbBigBuffer != nullptr, "pbBigBuffer", kUnit);
    for (size_t i = 1; i <= 3; ++i) ctx.SBuff[i] = ctx.pbBigBuffer + (i - 1) * kFrameBufferSize;
  }
  ctx.VecBuff = {nullptr, nullptr};
  if (withStreams) {
    ctx.VecBuff[0] = ctx.pbBigBuffer + kArenaMemory;
    ctx.VecBuff[1] = ctx.VecBuff[0] + kStreamBufferSize;
  }
}

// The read step, answering where the bytes now are: in place in the image in memory mode, in
// `dest` in file mode. `got` is how many of them there are.
const uint8_t* ReadPiece(int handle, uint8_t* dest, uint32_t count, uint32_t& got) {
  got = 0;
  my_dos_read(handle, dest, count, &got);
  return fMemory ? pbMem : dest;
}

// Answers false when RLE8 codes would leave the frame buffer.
bool ExpandKeyImage(const uint8_t* image, size_t length) {
  const auto& h = ctx.InfoHeader;
  if (h.biCompression != 0) return RLE8ExpandDIB(&h, image, length, ctx.ActiveBuffer);
  CopyDIB(image, length, ctx.ActiveBuffer, static_cast<uint16_t>(h.biWidth), static_cast<uint16_t>(h.biHeight));
  return true;
}

// The bitmap header; answers the colour table's length P and the key image's length S.
void ReadKeyRecordHeader(int handle, uint32_t& P, uint32_t& S) {
  std::array<uint8_t, kInfoHeaderBytes> raw{};
  uint32_t got = 0;
  const uint8_t* bytes = ReadPiece(handle, raw.data(), kInfoHeaderBytes, got);
  ByteReader r = MakeReader(bytes, got);
  ctx.InfoHeader = ReadInfoHeader(r);
  P = PaletteSize(ctx.InfoHeader);
  LimitHeight(ctx.InfoHeader);
  Check(ctx.InfoHeader.biWidth <= 320, "InfoHeader.biWidth <= 320", kUnit);
  S = KeyImageLength(ctx.InfoHeader);
}

// The first P / 4 entries of WinCTAB from the colour table at the reader; the rest keep theirs.
void TakeColourTable(ByteReader& r, uint32_t P) {
  for (size_t i = 0; i < std::min<size_t>(P / 4, WinCTAB.size()); ++i) {
    RGBQUAD& q = WinCTAB[i];
    q.rgbBlue = ReadU8(r);
    q.rgbGreen = ReadU8(r);
    q.rgbRed = ReadU8(r);
    q.rgbReserved = ReadU8(r);
  }
}

void ReadColourTable(int handle, uint32_t P) {
  std::array<uint8_t, 1024> raw{};
  uint32_t got = 0;
  const uint8_t* bytes = ReadPiece(handle, raw.data(), std::min<uint32_t>(P, 1024), got);
  ByteReader r = MakeReader(bytes, got);
  TakeColourTable(r, got);
}

uint16_t PaddingLength(uint32_t P, uint32_t S) {
  return static_cast<uint16_t>(KeySizeOf(Sizes, NumFrames, 1) - (kInfoHeaderBytes + P + S));
}

// File mode: the block that takes each later key record, sized once for the longest the header
// lists (within the limits; a longer one is refused when the advance reaches it).
void AllocateKeyBlock() {
  uint32_t longest = 0;
  for (int k = 2; k <= NumKeys; ++k) longest = std::max(longest, KeySizeOf(Sizes, NumFrames, k));
  ctx.keyBlock.assign(fMemory ? 0 : std::min(longest, kMaxKeyRecord), 0);
  ctx.dwKeyLen = 0;
}

// The steps both openings share, over the file image (handle -1) or the open file: the sequence
// header, the key record, the first batch of records and the key image. The container has been
// checked; the read step knows the mode.
void OpenSequence(int handle, uint16_t complete) {
  SetFault(0, "");
  ctx.fFailed = false;
  ctx.wComplete = complete;
  PrepareArena(!fMemory);
  // File mode keeps the key image in a block of its own until it is expanded.
  std::vector<uint8_t> keyBlock(fMemory ? 0 : 65536);
  Check(fMemory || !keyBlock.empty(), "buffptr", kUnit);
  ctx.Cycle = 2;
  ForgetAgreement();
  ctx.ActiveBuffer = ctx.SBuff[2];
  ctx.PrevBuffer = ctx.SBuff[1];
  dwToAdd = 0;
  LoadTQMHEAD(handle);
  uint32_t P = 0;
  uint32_t S = 0;
  ReadKeyRecordHeader(handle, P, S);
  ReadColourTable(handle, P);
  uint32_t imageLength = 0;
  ctx.buffptr = ReadPiece(handle, keyBlock.data(), S, imageLength);
  // The padding is skipped in stream-buffer sized pieces; file mode reads them into stream
  // buffer 0, which the first load overwrites.
  for (uint32_t G = PaddingLength(P, S); G > 0;) {
    const uint32_t piece = std::min<uint32_t>(G, kStreamBufferSize);
    my_dos_read(handle, ctx.VecBuff[0], piece, nullptr);
    G -= piece;
  }
  ctx.vbu = 0;
  if (fMemory) {
    // Every record is in place in the image.
    NumFramesBuf = {NumFrames, NumFrames};
    ctx.pPack = pbMem + dwToAdd;
  } else {
    AllocateKeyBlock();
    ctx.FirstLen = LoadBatch(0, VecPos + 1);
    NumFramesBuf[1] = 0;
    ctx.dwVecLen[1] = 0;
    ctx.pPack = ctx.VecBuff[0];
  }
  ExpandKeyImage(ctx.buffptr, imageLength);
  if (!fMemory) ctx.buffptr = nullptr;  // the block goes now
}
}  // namespace

uint16_t LoadBatch(size_t buffer, int first) {
  const uint16_t length = FindHowManyBuff(first, static_cast<int>(buffer));
  if (NumFramesBuf[buffer] >= first && RecallSize(first) == 0) {
    const uint32_t keySize = KeySizeOf(Sizes, NumFrames, KeyNumberOf(static_cast<uint16_t>(first)));
    ctx.dwKeyLen = 0;
    my_dos_read(ctx.hTQMfile, ctx.keyBlock.data(), std::min<uint32_t>(keySize, static_cast<uint32_t>(ctx.keyBlock.size())),
                &ctx.dwKeyLen);
  }
  uint32_t got = 0;
  if (my_dos_read(ctx.hTQMfile, ctx.VecBuff[buffer], length, &got) != 0) got = 0;
  ctx.dwVecLen[buffer] = got;
  return length;
}

int KeyNumberOf(uint16_t frame) {
  for (int k = 2; k <= NumKeys && k < static_cast<int>(PosKey.size()); ++k)
    if (PosKey[static_cast<size_t>(k)] == frame) return k;
  return 0;
}

// The steps of the opening that read the key record (bitmap header, P, the limits, S, the colour
// table, the image, the padding; the expansion), over a later key record already at hand. Its
// limits are checked first, as the container check does for the first key, since a later key
// must end the sequence, not the program.
std::string ExpandLaterKey(std::span<const uint8_t> record, uint32_t keySize) {
  ByteReader r = MakeReader(record);
  BITMAPINFOHEADER info = ReadInfoHeader(r);
  std::vector<std::string> faults;
  if (!CheckKeyHeader(info, keySize, true, faults) || !faults.empty()) return faults.front();
  LimitHeight(info);
  if (info.biWidth != ctx.InfoHeader.biWidth || info.biHeight != ctx.InfoHeader.biHeight)
    return FaultMessage(kFaultKeySizeDiffers, info.biWidth, info.biHeight, ctx.InfoHeader.biWidth,
                        ctx.InfoHeader.biHeight);
  if (record.size() < keySize) return FaultMessage(kFaultRecordCut);
  const uint32_t P = PaletteSize(info);
  const uint32_t S = KeyImageLength(info);
  ctx.InfoHeader = info;
  TakeColourTable(r, P);
  // What an RLE8 image leaves out keeps the pixels of the frame before.
  std::memcpy(ctx.ActiveBuffer, ctx.PrevBuffer, kFrameBufferSize);
  if (!ExpandKeyImage(record.data() + kInfoHeaderBytes + P, S))
    return FaultMessage(kFaultKeyRLE8Overrun);
  return "";
}

void SetFault(uint16_t frame, std::string text) {
  wFaultFrame = frame;
  szDecodeFault = std::move(text);
}

void Load(const char* name, uint8_t** ppbBuffer, uint32_t* pdwLength) {
  *ppbBuffer = nullptr;
  *pdwLength = 0;
  const int handle = FileOpenRead(name);
  Check(handle != -1, "handle != -1", kUnit);
  // No sequence is longer than kMaxSequenceBytes; bytes past that would never be read.
  const long length = FileLength(handle);
  *pdwLength = static_cast<uint32_t>(std::clamp<long>(length, 0, static_cast<long>(kMaxSequenceBytes)));
  // An empty file still gets a block (of one byte) so that the start-up check can report it.
  uint8_t* pbBuffer = new (std::nothrow) uint8_t[std::max<size_t>(*pdwLength, 1)];
  Check(pbBuffer != nullptr, "pbBuffer", kUnit);
  *ppbBuffer = pbBuffer;
  uint32_t got = 0;
  int err = FileRead(handle, pbBuffer, *pdwLength, &got);
  Check(err != -1, "err != -1", kUnit);
  *pdwLength = got;  // a short read keeps what arrived
  err = FileClose(handle);
  Check(err != -1, "err != -1", kUnit);
}

int my_dos_read(int handle, uint8_t* dest, uint32_t count, uint32_t* delivered) {
  if (fMemory) {
    // The bytes stay where they lie in the image: the next read begins after the latest one,
    // and no read begins past the image's end.
    const size_t pos = std::min(static_cast<size_t>(pbMem - ctx.pbImage) + dwToAdd, ctx.dwImageLen);
    pbMem = ctx.pbImage + pos;
    dwToAdd = count;
    if (delivered) *delivered = static_cast<uint32_t>(std::min<size_t>(count, ctx.dwImageLen - pos));
    return 0;
  }
  return FileRead(handle, dest, count, delivered);
}

int LoadTQMHEAD(int handle) {
  Sizes.fill(0);
  std::array<uint8_t, kMaxHeader> raw{};
  uint32_t got = 0;
  const uint8_t* first = ReadPiece(handle, raw.data(), 2, got);
  if (got < 2) return 0;
  ByteReader length = MakeReader(first, got);
  Sizes[0] = ReadLE16(length);
  NumFrames = static_cast<uint16_t>((static_cast<int>(Sizes[0]) - 10) / 2);
  const uint32_t want = static_cast<uint16_t>(Sizes[0] - 2);
  // Sizes holds 1024 bytes; a longer header is refused before it gets here.
  const uint8_t* rest = ReadPiece(handle, raw.data(), std::min<uint32_t>(want, kMaxHeader - 2), got);
  ByteReader words = MakeReader(rest, got);
  for (size_t i = 1; BytesLeft(words) >= 2; ++i) Sizes[i] = ReadLE16(words);
  Sizes[1] = 0;
  if (got < want) return 0;
  HeaderFacts facts;
  DeriveHeader(Sizes, facts);
  NumFrames = facts.NumFrames;
  NumKeys = facts.NumKeys;
  NumVecs = facts.NumVecs;
  FposKey = facts.FposKey;
  PosKey = facts.PosKey;
  VecPos = 1;
  return 1;
}

uint16_t FindHowManyBuff(int firstFrame, int buffer) {
  uint32_t total = 0;
  uint16_t result = 0;
  uint16_t last = 0;
  for (int f = firstFrame; f <= NumFrames && f < static_cast<int>(Sizes.size()); ++f) {
    // A later key image takes no room in a stream buffer; its record lies between the records
    // around it, so it can only begin a batch.
    if (Sizes[static_cast<size_t>(f)] == 0 && f != firstFrame) break;
    total += Sizes[static_cast<size_t>(f)];
    if (total > kStreamBufferSize) break;
    last = static_cast<uint16_t>(f);
    result = static_cast<uint16_t>(total);
  }
  NumFramesBuf[static_cast<size_t>(buffer & 1)] = last;
  return result;
}

int InitMemDecompressor(const uint8_t* image, size_t length) {
  std::vector<std::string> faults;
  uint16_t complete = 0;
  if (!image || !CheckContainer(std::span<const uint8_t>(image, length), length, false, faults, false, &complete)) {
    SetFault(0, faults.empty() ? FaultMessage(kFaultNoImage) : faults.front());
    return 0;
  }
  fMemory = 1;
  ctx.pbImage = image;
  ctx.dwImageLen = length;
  pbMem = image;
  OpenSequence(-1, complete);
  return 1;
}

int InitDecompressor(const char* pszFileName) {
  Check(pszFileName != nullptr, "pszFileName", kUnit);
  const size_t n = std::min(std::strlen(pszFileName), ctx.szTQMfile.size() - 1);
  std::memcpy(ctx.szTQMfile.data(), pszFileName, n);
  ctx.szTQMfile[n] = '\0';
  const int handle = FileOpenRead(pszFileName);
  if (handle == -1) {
    SetFault(0, FileOpenFault(pszFileName));
    return 0;
  }
  // Check the container from the file's first bytes before anything is allocated, as the
  // programs check a whole image before they open it: the prefix holds the sequence header and
  // the key record up to its padding, so the picture checks and the RLE8 trial see all they
  // need. The file is then read again from its start, strictly in order.
  const long length = FileLength(handle);
  std::vector<uint8_t> prefix(std::min<size_t>(static_cast<size_t>(std::max(length, 0L)),
                                               kMaxHeader + kInfoHeaderBytes + 1024 + kMaxImage));
  uint32_t got = 0;
  std::vector<std::string> faults;
  bool ok = FileRead(handle, prefix.data(), static_cast<uint32_t>(prefix.size()), &got) == 0 &&
            got == prefix.size() && FileSeek(handle, 0) == 0;
  if (!ok) faults.push_back(FaultMessage(kFaultReadError));
  // Stream buffers take whole records only. A later key record is checked by the frame advance
  // when it gets there, as in memory mode.
  uint16_t complete = 0;
  ok = ok && CheckContainer(prefix, static_cast<uint64_t>(length), true, faults, true, &complete);
  if (!ok) {
    FileClose(handle);
    SetFault(0, faults.front());
    return 0;
  }
  fMemory = 0;
  ctx.hTQMfile = handle;
  OpenSequence(handle, complete);
  return 1;
}

int CleanUpDecompressor() {
  if (ctx.hTQMfile != -1) {
    FileClose(ctx.hTQMfile);
    ctx.hTQMfile = -1;
  }
  ctx.arena = {};
  ctx.keyBlock = {};
  ctx.pbBigBuffer = nullptr;
  ctx.SBuff = {};
  ctx.VecBuff = {};
  ctx.ActiveBuffer = nullptr;
  ctx.PrevBuffer = nullptr;
  ctx.pPack = nullptr;
  return 1;
}

void GetTQMPalette(uint8_t* dest, int count, int first) {
  const int16_t start = static_cast<int16_t>(first);
  const int16_t end = static_cast<int16_t>(start + static_cast<int16_t>(count));
  for (int i = std::max<int>(start, 0); i < end && i < 256; ++i) {
    const RGBQUAD& q = WinCTAB[static_cast<size_t>(i)];
    dest[3 * i] = static_cast<uint8_t>(q.rgbRed >> 2);
    dest[3 * i + 1] = static_cast<uint8_t>(q.rgbGreen >> 2);
    dest[3 * i + 2] = static_cast<uint8_t>(q.rgbBlue >> 2);
  }
}

void SetTQMPalette(int count, int first) {
  std::array<uint8_t, 768> image{};
  GetTQMPalette(image.data(), count, first);
  SetHardwarePalette(image.data(), count, first);
}

const BITMAPINFOHEADER& GetInfoHeader() { return ctx.InfoHeader; }
const uint8_t* GetActiveBuffer() { return ctx.ActiveBuffer; }
const uint8_t* GetPrevBuffer() { return ctx.PrevBuffer; }
uint16_t GetCompleteFrames() { return ctx.wComplete; }
