// Every fault that the decoder, the codec and the tools report about a sequence, each with its
// text, in one table. A text holds {} where the numbers or names of one case go.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

enum Fault : uint16_t {
  // The codec's, by the values ErrorCodeX takes: the frame header and the cells (Decode), then the
  // correction chunks (the appliers).
  kCodecOk = 0,
  kCodecBadFlags = 3,          // bFlags 0 or above 7
  kCodecBadCodeTable = 4,      // code lengths do not fill the table
  kCodecOutOfData = 5,         // the frame needs more bits than its record holds
  kCodecBadFieldWidth = 6,     // an offset width of 0 or above 8 for a kind in use
  kCodecBadPattern = 7,        // two-colour cells at a side whose pattern does not fit
  kCodecBadPicture = 8,        // picture wider than 320 or higher than 200
  kCodecPixelsCut = 10,        // an error-pixel chunk ends inside a code
  kCodecPixelPastPicture = 11, // an error pixel lies past the last row
  kCodecBlobsCut = 12,         // a blob chunk ends inside a skip count or a blob

  // The container, checked before a sequence is opened.
  kFaultFileEmpty = 32,
  kFaultFileTooShort,
  kFaultHeaderOdd,
  kFaultHeaderBelow,
  kFaultHeaderAbove,
  kFaultCutInHeader,
  kFaultTooManyKeys,
  kFaultCutInInfoHeader,
  kFaultColourTable,
  kFaultWidth,
  kFaultTopDown,
  kFaultHeightZero,
  kFaultKeyRecordLength,
  kFaultKeyRecordCut,
  kFaultKeyRLE8Overrun,
  kFaultStreamRecord,

  // The openings.
  kFaultNoImage = 64,
  kFaultReadError,
  kFaultCannotOpen,

  // The frame advance; each is told after kFaultInFrame.
  kFaultInFrame = 80,
  kFaultPixelChunkLength,
  kFaultBlobChunkLength,
  kFaultRecordCut,
  kFaultNeitherBuffer,
  kFaultKeyNotListed,
  kFaultKeySizeDiffers,
  kFaultKindAboveSeven,  // found by the reference decoder; the codec ends the program by its check

  // The tools' summary of a sequence cut short.
  kFaultTruncated = 96,
};

// The text of a fault as the table holds it; nullptr for a value that is no fault.
const char* FaultText(Fault fault);

// The fault's text with each {} replaced by the next of the values, in order.
std::string FaultMessageOf(Fault fault, std::initializer_list<std::string_view> values);

template <typename T>
std::string FaultValue(const T& value) {
  if constexpr (std::is_arithmetic_v<T>)
    return std::to_string(value);
  else
    return std::string(value);
}

// The values' texts live to the end of the call.
template <typename... Values>
std::string FaultMessage(Fault fault, const Values&... values) {
  return FaultMessageOf(fault, {std::string_view(FaultValue(values))...});
}
