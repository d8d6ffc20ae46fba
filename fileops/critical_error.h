// The critical-error prompt for drive errors during DOS calls.
//
// Operations: criterr_hook_install, criterr_hook_remove (0, or -1 when already
// done), criterr_prompt (0 abort, 1 retry).
// State: criterr_last, criterr_callback, criterr_prompt_pos.
#pragma once
#include <cstdint>

struct CriterrPos { uint16_t col, row, attr; };

extern uint16_t criterr_last[2];
extern int (*criterr_callback)(uint16_t drive, uint16_t error);
extern CriterrPos criterr_prompt_pos;

int criterr_hook_install();
int criterr_hook_remove();
int criterr_prompt(uint16_t drive, uint16_t error);
