// The preview driver: open, recognise, show the panel values and draw.
//
// Operations: preview_drawing, panel_placeholders, clear_drawing_area.
#pragma once
#include <cstdint>

uint16_t preview_drawing(int keep_view);   // 0, 1, 2 or 254
void panel_placeholders();
// Clears the drawing area to colour 0 (pointer off around it).
void clear_drawing_area();
