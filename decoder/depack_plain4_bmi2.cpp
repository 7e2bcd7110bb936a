// The plain frames of side 4 built with BMI2 (see depack_plain4.h); this file alone is compiled
// with -mbmi2, on x86-64 only, and runs only where the processor has BMI2.
#include "decoder/depack_plain4.h"

namespace cell_loop {

size_t PlanAndDecodePlainCells4Bmi2(const FrameHeader& header, const CodeTable& table, uint16_t wWidth,
                                    uint16_t wHeight, const uint8_t* pbPrev, uint8_t* pbCur, CellBits& in) {
  return PlanAndDecodePlainCells4(header, table, wWidth, wHeight, pbPrev, pbCur, in);
}

}  // namespace cell_loop
