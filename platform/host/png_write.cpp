// PNG output through libpng: 8-bit RGB, no interlace.
#include "platform/host/png_write.h"

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// Encodes 0xRRGGBB pixels as a PNG row by row, libpng passing its output through the Sink to the
// caller's writer. A false from that writer becomes a libpng error, which jumps back into
// png_write_rgb_to to free the structures and return false. Writing to a path takes the same route
// with fwrite as the writer.
struct Sink {
    PngWrite write;
    void* ctx;
};

void sink_write(png_structp png, png_bytep data, png_size_t length) {
    Sink* s = static_cast<Sink*>(png_get_io_ptr(png));
    if (!s->write(s->ctx, data, length)) png_error(png, "write failed");
}

// Empty but needed: for a null flush function libpng uses its own, which treats the I/O pointer as
// a FILE*.
void sink_flush(png_structp) {}

// The caller names the failure; libpng's own line on standard error would only repeat it.
void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

bool file_write(void* ctx, const void* bytes, size_t count) {
    return std::fwrite(bytes, 1, count, static_cast<FILE*>(ctx)) == count;
}

}  // namespace

bool png_write_rgb_to(PngWrite write, void* ctx, const uint32_t* pixels, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    Sink sink{write, ctx};
    // Built before setjmp, so a jump back skips no destructor and the row is freed on return.
    std::vector<png_byte> row(size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {   // libpng reports write errors by longjmp
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Screens are flat colours: the fastest deflate level keeps them small enough.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        const uint32_t* src = pixels + size_t(y) * size_t(width);
        for (int x = 0; x < width; x++) {
            // 0x123456 gives 0x12, 0x34, 0x56; the casts drop the higher bits.
            row[size_t(x) * 3] = png_byte(src[x] >> 16);
            row[size_t(x) * 3 + 1] = png_byte(src[x] >> 8);
            row[size_t(x) * 3 + 2] = png_byte(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool png_write_rgb(const char* path, const uint32_t* pixels, int width, int height) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = png_write_rgb_to(file_write, f, pixels, width, height);
    // fclose comes first so the file is closed even after a failed write; it also reports buffered
    // bytes that could not be written.
    return fclose(f) == 0 && ok;
}
