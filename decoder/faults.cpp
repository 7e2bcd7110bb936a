/*
 * Turns fault codes into readable messages by way of one constant table. A lookup finds the text
 * for a code, and the message builder starts from that lookup and puts the caller's values into
 * the text's placeholders. Nothing here changes after compilation, so calls depend on no earlier
 * call and share only the read-only table.
 */
#include "decoder/faults.h"

#include <array>

namespace {
struct FaultEntry {
  Fault code;
  // Points to a string literal, so a pointer handed out by the lookup stays valid for the whole
  // run and nobody frees it.
  const char* text;
};

// The array's size is deduced from the entries, so a new fault needs only its own line here. The
// order of placeholders in a text must match the order in which callers pass values.
constexpr std::array kFaults = {
    FaultEntry{kCodecOk, "no error"},
    FaultEntry{kCodecBadFlags, "bad frame flags"},
    FaultEntry{kCodecBadCodeTable, "code lengths do not fill the code table"},
    FaultEntry{kCodecOutOfData, "packed data runs past the end of the record"},
    FaultEntry{kCodecBadFieldWidth, "offset field width out of range"},
    FaultEntry{kCodecBadPattern, "two-colour cells do not fit the cell side"},
    FaultEntry{kCodecBadPicture, "picture larger than 320 x 200"},
    FaultEntry{kCodecPixelsCut, "error-pixel chunk ends inside a code"},
    FaultEntry{kCodecPixelPastPicture, "error pixel past the last row of the picture"},
    FaultEntry{kCodecBlobsCut, "blob chunk ends inside a skip count or a blob"},

    FaultEntry{kFaultFileEmpty, "file is empty"},
    FaultEntry{kFaultFileTooShort, "file of {} byte is too short for a sequence header"},
    FaultEntry{kFaultHeaderOdd, "sequence header length {} is odd"},
    FaultEntry{kFaultHeaderBelow, "sequence header length {} is below {}"},
    FaultEntry{kFaultHeaderAbove, "sequence header length {} is above {}"},
    FaultEntry{kFaultCutInHeader, "file ends inside the sequence header ({} bytes, file has {})"},
    FaultEntry{kFaultTooManyKeys, "{} key images, more than {}"},
    FaultEntry{kFaultCutInInfoHeader, "file ends inside the bitmap header of the key record"},
    FaultEntry{kFaultColourTable, "colour table of {} entries, more than 256"},
    FaultEntry{kFaultWidth, "picture width {} is not between 1 and 320"},
    FaultEntry{kFaultTopDown, "top-down bitmap (height {}) is not supported"},
    FaultEntry{kFaultHeightZero, "picture height is 0"},
    FaultEntry{kFaultKeyRecordLength,
               "key record length {} does not fit its bitmap header, colour table and image ({} bytes, padding below "
               "65536)"},
    FaultEntry{kFaultKeyRecordCut, "key record ({} bytes at offset {}) runs past the end of the file ({} bytes)"},
    FaultEntry{kFaultKeyRLE8Overrun, "key image: RLE8 codes run past the end of the frame buffer"},
    FaultEntry{kFaultStreamRecord, "frame {}: record of {} bytes does not fit a 16384-byte stream buffer"},

    FaultEntry{kFaultNoImage, "no file image"},
    FaultEntry{kFaultReadError, "read error"},
    FaultEntry{kFaultCannotOpen, "cannot open the file"},

    FaultEntry{kFaultInFrame, "frame {}: {}"},
    FaultEntry{kFaultPixelChunkLength, "error-pixel chunk of length {} does not fit the record"},
    FaultEntry{kFaultBlobChunkLength, "blob chunk of length {} does not fit the record"},
    FaultEntry{kFaultRecordCut, "record cut by the end of the file"},
    FaultEntry{kFaultNeitherBuffer, "record is in neither stream buffer"},
    FaultEntry{kFaultKeyNotListed, "is a key image that the key index does not list"},
    FaultEntry{kFaultKeySizeDiffers, "key image of {} x {} differs from the first key image's {} x {}"},
    FaultEntry{kFaultKindAboveSeven, "a cell selects kind {}, above 7"},

    FaultEntry{kFaultTruncated, "truncated: {} of {} frames complete"},
};
}  // namespace

const char* FaultText(Fault fault) {
  // A linear search by code, since the codes have gaps: 1, 2 and 9 match no entry and fall through
  // to the null return.
  for (const FaultEntry& entry : kFaults)
    if (entry.code == fault) return entry.text;
  return nullptr;
}

std::string FaultMessageOf(Fault fault, std::initializer_list<std::string_view> values) {
  const char* text = FaultText(fault);
  // Must come before the string_view below, which may not be built from a null pointer. Code 9
  // gives "unknown fault 9".
  if (!text) return "unknown fault " + std::to_string(static_cast<unsigned>(fault));
  std::string message;
  const std::string_view format = text;
  const std::string_view* value = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // At the last character compare sees just one character, so it cannot match or read past the
    // end. Once the values run out, a remaining {} is copied as it stands; surplus values are
    // ignored.
    if (format.compare(i, 2, "{}") == 0 && value != values.end()) {
      // Inserted text is not scanned again, so a {} inside a value survives. With "7" and "9",
      // kFaultTruncated becomes "truncated: 7 of 9 frames complete".
      message += *value++;
      // Steps over the closing brace; the loop's own increment passes the opening one.
      ++i;
    } else {
      message += format[i];
    }
  }
  return message;
}
