// Handing a drawing to jw_cad: through the user's batch file in place of this
// program or as a child process, or through the calling interpreter's
// environment.
//
// Operations: launch_jw_cad. State: file_argument.
#pragma once
#include "core/options.h"

extern char file_argument[2 + PATH_SIZE];   // "-F" and target_path without its blanks

void launch_jw_cad();
