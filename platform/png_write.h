// PNG output of the composed screen (libpng).
//
// Operations:
//   png_write_rgb   write 0xRRGGBB pixels as an 8-bit RGB PNG file
#pragma once
#include <cstdint>

bool png_write_rgb(const char* path, const uint32_t* pixels, int width, int height);
