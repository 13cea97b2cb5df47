// A minimal PNG writer: 8-bit RGB, the image data in stored (uncompressed)
// deflate blocks, so that it needs no library in either build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// pixels: width * height values 0x00RRGGBB, rows from the top.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels);
