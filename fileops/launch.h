// Handing a drawing to jw_cad: through the user's batch file in place of this
// program or as a child process, or through the calling interpreter's
// environment.
//
// A drawing inside an archive goes as a copy in the private folder of this run
// (launch_take_member before relaunch), removed again when a child returns and
// when the program ends; where this program ends before the batch file has
// run (overlay, hand-off) the copy stays.
//
// Operations: launch_jw_cad, launch_take_member. State: file_argument.
#pragma once
#include "core/options.h"

extern char file_argument[2 + PATH_SIZE];   // "-F" and target_path without its blanks

void launch_jw_cad();
// For the file under the cursor (target_path), before relaunch: a member of an
// archive is copied out; false when it cannot be, or when it is an archive
// itself (the reason is on the message row). True at once for other files.
bool launch_take_member();
