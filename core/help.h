// The help screen.
//
// Operations: show_help.
#pragma once

void show_help(int argc, char** argv);
