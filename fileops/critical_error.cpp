// The critical-error prompt. The host's file services report drive errors as
// ordinary failures, so the hook only keeps its state; the prompt arrives with
// the file operations.
#include "fileops/critical_error.h"

uint16_t criterr_last[2];
int (*criterr_callback)(uint16_t drive, uint16_t error);
CriterrPos criterr_prompt_pos;
static bool hook_installed;

int criterr_hook_install() {
    if (hook_installed) return -1;
    hook_installed = true;
    criterr_last[0] = criterr_last[1] = 0;
    return 0;
}

void criterr_hook_remove() { hook_installed = false; }

int criterr_prompt(uint16_t drive, uint16_t error) {
    (void)drive;
    (void)error;
    return 0;
}
