// Sequence decoder (unit VINF): the TQM container, the decoder context, opening a sequence in
// memory or from a file, and the frame advance. One open sequence at a time, in module state.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/bmp.h"
#include "screen/frame.h"

// Exported state of the open sequence.
extern int fMemory;
extern const uint8_t* pbMem;
extern uint32_t dwToAdd;
extern std::array<uint16_t, 2> NumFramesBuf;
extern std::array<RGBQUAD, 256> WinCTAB;
extern std::array<uint16_t, 512> Sizes;
extern uint16_t NumFrames;
extern uint16_t NumKeys;
extern uint16_t NumVecs;
extern std::array<uint32_t, 20> FposKey;
extern std::array<uint16_t, 20> PosKey;
extern uint16_t VecPos;

// Why the latest opening was refused or the latest frame advance stopped early: empty when
// nothing went wrong. wFaultFrame is the frame the fault belongs to (0 for the container).
extern std::string szDecodeFault;
extern uint16_t wFaultFrame;

// The longest file a sequence can fill: a 1024-byte header, a key record of bitmap header,
// 256 colours, a 65500-byte image and 65535 bytes of padding, and 507 records of 65535 bytes.
inline constexpr uint32_t kMaxSequenceBytes = 1024 + 40 + 1024 + 65500 + 65535 + 507u * 65535u;

// Reads a whole file, at most kMaxSequenceBytes of it, into a new heap block; its address and
// length go to the two slots. The block lives until the program ends. A failure is a failed
// check; a caller that wants to skip unreadable files tries to open them first.
void Load(const char* name, uint8_t** ppbBuffer, uint32_t* pdwLength);

// Checks a whole file image against the container's limits before it is opened: header length,
// key count, colour table, key record length, picture size and that the sequence header and the
// first key record lie inside the image (a record after them cut by the end of the image ends the
// sequence there). Answers 1 when the image can be opened, else 0 with the fault in `fault`.
int CheckTQMImage(const uint8_t* image, size_t length, std::string& fault);

// Opens a memory-mode context on a file image of the given length. Answers 1, or 0 when the
// container is refused (szDecodeFault says why; the open context is left as it was).
int InitMemDecompressor(const uint8_t* image, size_t length);
// Opens a file-mode context. Answers 1, or 0 when the file cannot be opened or is refused.
int InitDecompressor(const char* pszFileName);
int CleanUpDecompressor();

void GetTQMPalette(uint8_t* dest, int count, int first);
void SetTQMPalette(int count, int first);

// 1 when frame VecPos is now current; 0 at the end of the sequence, or when the frame could not be
// decoded (szDecodeFault and wFaultFrame then say which frame and why).
int DecompressFrame();
// The current frame upright into dest (kPictureBytes). A copy of the frame after the one copied
// latest, to the same dest, moves only the tiles that frame did not leave as they were: the caller
// leaves dest as the copy left it between the two (the viewer's picture copy on the sprites demo,
// 1.8 us a frame, takes 0.65 us so).
void GetFrameToBuffer(uint8_t* dest);
void DeltaCopy(const uint8_t* newbuf, const uint8_t* oldbuf);
void InternalDeltaCopy();
uint16_t RecallSize(int frame);
void StoreSize(int frame, uint16_t length);

// Lower-level steps, exported for tests and tools.
int LoadTQMHEAD(int handle);
int my_dos_read(int handle, uint8_t* dest, uint32_t count, uint32_t* delivered);
uint16_t FindHowManyBuff(int firstFrame, int buffer);
uint16_t PaletteSize(const BITMAPINFOHEADER& header);
// The key image is `sourceLength` bytes; the destination is a frame buffer of kFrameBufferSize.
void CopyDIB(const uint8_t* source, size_t sourceLength, uint8_t* dest, uint16_t width, uint16_t height);
// Answers false when the codes would write past the frame buffer; the expansion stops there.
bool RLE8ExpandDIB(const BITMAPINFOHEADER* header, const uint8_t* source, size_t sourceLength, uint8_t* dest);

// The bitmap header and the current frame buffer of the open sequence, for tools and tests.
const BITMAPINFOHEADER& GetInfoHeader();
const uint8_t* GetActiveBuffer();
const uint8_t* GetPrevBuffer();
// How many frames of the open sequence have their records whole inside the file: NumFrames,
// or fewer when the file was cut short. The frame after them ends the sequence.
uint16_t GetCompleteFrames();

// Every fault the container checks find in a file image, one message each (empty when none).
std::vector<std::string> ListContainerFaults(const uint8_t* image, size_t length);
