// The preview driver: open, recognise, show the panel values and draw.
//
// Operations: preview_drawing, panel_placeholders.
#pragma once
#include <cstdint>

uint16_t preview_drawing(int keep_view);   // 0, 1, 2 or 254
void panel_placeholders();
