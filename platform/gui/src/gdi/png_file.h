// Writing pixels as an 8-bit RGB PNG file, with libpng.
#pragma once

#include "gdi/surface.h"

#include <string>

namespace gdi {

// `box` of `surface`, clipped to it. False when the file cannot be written
// or nothing remains after clipping.
bool WritePng(const std::string& path, const Surface& surface, const Box& box);

} // namespace gdi
