// PNG output through libpng: 8-bit RGB, no interlace.
//
// Operations:
//   png_write_rgb      write 0xRRGGBB pixels as an 8-bit RGB PNG file
//   png_write_rgb_to   the same bytes handed to a writer (false from it ends the write)
#pragma once
#include <cstddef>
#include <cstdint>

using PngWrite = bool (*)(void* ctx, const void* bytes, size_t count);

bool png_write_rgb(const char* path, const uint32_t* pixels, int width, int height);
bool png_write_rgb_to(PngWrite write, void* ctx, const uint32_t* pixels, int width, int height);
