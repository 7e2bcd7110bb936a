// The table of fault texts: one text per fault, values put in order.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "decoder/depack.h"
#include "decoder/faults.h"

TEST(Faults, EachFaultHasATextOfItsOwn) {
  std::set<std::string> texts;
  int faults = 0;
  // Trying every code from 0 to 255 needs no list of faults here; a code whose text is null is
  // passed over.
  for (unsigned code = 0; code < 256; ++code) {
    if (const char* text = FaultText(static_cast<Fault>(code))) {
      ++faults;
      EXPECT_TRUE(texts.insert(text).second) << "code " << code << " repeats \"" << text << "\"";
    }
  }
  // Without this floor the test would pass even if every text were null.
  EXPECT_GT(faults, 30);
}

TEST(Faults, ValuesFillThePlacesInOrder) {
  // The three values differ in type as well as in place.
  EXPECT_EQ(FaultMessage(kFaultKeyRecordCut, 100u, 12, uint64_t{50}),
            "key record (100 bytes at offset 12) runs past the end of the file (50 bytes)");
  EXPECT_EQ(FaultMessage(kFaultInFrame, 7, "record cut by the end of the file"),
            "frame 7: record cut by the end of the file");
  EXPECT_EQ(FaultMessage(kFaultFileEmpty), "file is empty");
  // The codec's texts are the table's.
  EXPECT_STREQ(CodecErrorText(kCodecBlobsCut), FaultText(kCodecBlobsCut));
  // A fault from outside the codec gets the fallback text, although the table has one for it.
  EXPECT_STREQ(CodecErrorText(kFaultFileEmpty), "unknown codec error");
}
