// The viewer's --screenshot writes PNG files with libpng, which the browser build does without: the
// page saves its canvas itself. Asked for one all the same, the viewer gets a plain refusal.
#include <string>

#include "images/images.h"

bool WritePng8(const std::string& /*path*/, const IndexedImage& /*image*/, std::string& err) {
  err = "PNG files are not written in the browser (the page saves the canvas instead)";
  return false;
}
