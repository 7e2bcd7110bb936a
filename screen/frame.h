// Frame buffer geometry shared by the decoder, the codec and the display layer, which moves
// frame buffers to the screen; it includes nothing of either.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t kStride = 320;          // bytes per frame-buffer row
inline constexpr size_t kMaxWidth = 320;
inline constexpr size_t kMaxHeight = 200;
inline constexpr size_t kPictureBytes = 64000;  // 200 rows of 320: what the transfers move

// A frame buffer holds the picture bottom row first with a stride of 320. Cells of the last band
// are written whole, up to row 255 for 128-pixel cells and a little beyond when bands drift right
// on widths that are not a multiple of the cell side, so every buffer gets 264 rows.
inline constexpr size_t kFrameRows = 264;
inline constexpr size_t kFrameBufferSize = kStride * kFrameRows;  // 84480 bytes

inline constexpr size_t kStreamBufferSize = 16384;  // one file-mode stream buffer
