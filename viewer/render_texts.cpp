// Text rendering (placeholder until the renderer lands).
#include "viewer/render_texts.h"
#include "viewer/drawing_format.h"

uint16_t text_colour[11];
int32_t text_width_px[11];
int32_t text_height_px[11];

int draw_texts() {
    drawing_header.data_offset += drawing_header.text_count * TEXT_RECORD_SIZE + drawing_header.string_area_size;
    return 0;
}
void draw_text_string(int sx1, int sy1, int sx2, int sy2, const char* s, int w, int h, int turned) {}
void set_text_colours() {}
void set_text_sizes(const uint8_t* sizes_from_file) {}
