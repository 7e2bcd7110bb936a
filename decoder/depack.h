// Frame codec (unit DEPACK): rebuilds a frame from the previous one and the packed data of a
// frame record, and applies the correction chunks that follow the packed data.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "decoder/bmp.h"
#include "decoder/frame.h"

// Reader position: the byte the bit reader is in and the bits of it already consumed (from the
// most significant bit). input_end_ptr is the end of the current frame record: bytes at or past
// it read as 0.
extern const uint8_t* input_byte_ptr;
extern uint16_t input_bit_pos;
extern const uint8_t* input_end_ptr;

extern std::array<uint8_t, 256> sort_key;

// Outcome of the latest Decode.
extern uint16_t ErrorCodeX;
inline constexpr uint16_t kCodecOk = 0;
inline constexpr uint16_t kCodecBadFlags = 3;      // bFlags 0 or above 7
inline constexpr uint16_t kCodecBadCodeTable = 4;  // code lengths do not fill the table
inline constexpr uint16_t kCodecOutOfData = 5;     // the frame needs more bits than its record holds
inline constexpr uint16_t kCodecBadFieldWidth = 6; // an offset width of 0 or above 8 for a kind in use
inline constexpr uint16_t kCodecBadPattern = 7;    // two-colour cells at a side whose pattern does not fit

// Cell kinds.
inline constexpr uint8_t CELL_VEC0 = 0;
inline constexpr uint8_t CELL_VEC1 = 1;
inline constexpr uint8_t CELL_VEC2 = 2;
inline constexpr uint8_t CELL_FILL = 3;
inline constexpr uint8_t CELL_TWOTONE = 4;
inline constexpr uint8_t CELL_SAME = 5;
inline constexpr uint8_t CELL_VECX = 6;
inline constexpr uint8_t CELL_VECY = 7;

// Every frame buffer handed to the codec (pbPrev, pbCur, pbScratch) is kFrameBufferSize bytes.
// dwPackLen is the length of the frame record that starts at pPackDat.
// Answers 1 when the frame was decoded, 0 when it was rejected (ErrorCodeX says why).
int Decode(const BITMAPINFOHEADER* pInfo, const uint8_t* pbPrev, uint8_t* pbCur,
           const uint8_t* pPackDat, uint8_t* pbScratch, size_t dwPackLen);

uint16_t ReadBits(int n);
void sortn(const uint16_t* keys, int n);
void ShiftDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* pbSrc, uint8_t* pbDst, int dx, int dy);

// chunk is the byte after the 'P' tag / the 'C' tag itself; dwAvail is how many bytes of the
// frame record remain from chunk on. Both answer 1.
int PlotErrPixonDIB8(const uint8_t* chunk, const BITMAPINFOHEADER* pInfo, uint8_t* pbFrame, size_t dwAvail);
int PlotBlobonDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* chunk, uint8_t* pbFrame, size_t dwAvail);

// A short text for an ErrorCodeX value ("code lengths do not fill the code table").
const char* CodecErrorText(uint16_t code);
