// Console take-over and give-back, and the hardware text cursor.
//
// Operations: text_init, text_restore, text_set_cursor_form, text_set_cursor.
#pragma once
#include <cstdint>

constexpr uint16_t TEXT_INIT_25_LINES = 0x02;
constexpr uint16_t TEXT_INIT_HIDE_FKEYS = 0x08;

struct CursorForm {
    uint16_t visible, blink, top, bottom;
};

extern CursorForm cursor_form;
// P1, P2, P3 of the last cursor-form command sent to the text GDC.
extern uint8_t gdc_cursor_params[3];

void text_init(uint16_t flags);
void text_restore();
void text_set_cursor_form(uint16_t visible, uint16_t blink, uint16_t top, uint16_t bottom);
int text_set_cursor(int col, int row);
