// The program's entry: everything happens in zep_main.
#include "core/startup.h"

int main(int argc, char** argv) { return zep_main(argc, argv); }
