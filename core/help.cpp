// The help screen.
#include "core/help.h"

void show_help(int argc, char** argv) {}
