// PNG output through libpng: 8-bit RGB, no interlace.
#include "platform/png_write.h"

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <vector>

// Repacks the pixels row by row through one reused buffer and streams them to the file; a libpng
// error jumps back to the setjmp branch, which cleans up and returns false, leaving the partial
// file on disk.
bool png_write_rgb(const char* path, const uint32_t* pixels, int width, int height) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // png may be null here, which libpng accepts; info is null either way.
        png_destroy_write_struct(&png, nullptr);
        fclose(f);
        return false;
    }
    // Constructed before setjmp, so a longjmp skips no destructor.
    std::vector<png_byte> row(size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {   // libpng reports write errors by longjmp
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Screens are flat colours: the fastest deflate level keeps them small enough.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        const uint32_t* src = pixels + size_t(y) * size_t(width);
        for (int x = 0; x < width; x++) {
            // The cast keeps the low 8 bits: 0x123456 gives 12h, 34h, 56h, and bits 24-31 are
            // dropped.
            row[size_t(x) * 3] = png_byte(src[x] >> 16);
            row[size_t(x) * 3 + 1] = png_byte(src[x] >> 8);
            row[size_t(x) * 3 + 2] = png_byte(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data is flushed here, so a full disk may show only now.
    return fclose(f) == 0;
}
