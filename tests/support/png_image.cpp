// Snap images read back for tests, through libpng's simplified reader.
#include "tests/support/png_image.h"

#include <png.h>

// Decodes a PNG to 8-bit RGB: the header gives the size of the buffer, and row stride 0 packs the
// rows without padding, as PngImage::at expects.
bool png_image_read(const std::string& path, PngImage* img) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    img->width = int(image.width);
    img->height = int(image.height);
    img->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, img->rgb.data(), 0, nullptr) != 0;
}
