// Drawing file format: recognition, header parsing, section offsets.
#include "viewer/drawing_format.h"

uint8_t io_buffer[IO_BUFFER_SIZE];
DrawingHeader drawing_header = {1, 0, 0, 0, 0, 0, 0.0f, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, {}, {}, {}, {}, {}};

const float PAPER_FACTOR[13] = {0.0431f, 0.0609f, 0.0809f, 0.1219f, 0.1724f, 0.0f, 0.0f,
                                0.0f,    0.0305f, 0.0215f, 0.0152f, 0.0108f, 0.0051f};

int drawing_kind(const uint8_t*) { return 0; }
DrawingHeader parse_summary(const uint8_t*, int kind) {
    DrawingHeader h{};
    h.kind = uint16_t(kind);
    return h;
}
uint32_t section_offset(const DrawingHeader& h, Section) { return h.data_offset; }
uint32_t text_string_position(const TextRecord&, const DrawingHeader&) { return 0; }
