// Command-line options and the process-wide values they set.
#include "core/options.h"

char target_path[PATH_SIZE];
char backup_path[PATH_SIZE];
char dust_path[PATH_SIZE];
char batch_file[PATH_SIZE];
uint16_t layer_override_mask = 4;
uint16_t pen_colour[16] = {0, 3, 7, 2, 6, 5, 1};
uint16_t ext_attr[4] = {0xC1, 0x81, 0x61, 0xA1};
uint16_t launch_mode = 0;
uint16_t no_ems = 0;

void parse_option(const char* word) {}
