// The preview driver (being built).
#include "viewer/preview.h"

uint16_t preview_drawing(int keep_view) { return 1; }
void panel_placeholders() {}
