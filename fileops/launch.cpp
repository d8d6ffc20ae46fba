// Handing a drawing to jw_cad through the user's batch file. Until the launcher
// is built, the hand-off returns at once and browsing goes on.
#include "fileops/launch.h"

void launch_jw_cad() {}
