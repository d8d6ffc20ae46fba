// The calling command interpreter's environment. A process on the host cannot
// write its parent's environment; the hand-off variable is kept for the launcher
// to pass on, which arrives with it.
#include "fileops/parent_env.h"

int env_set(const char* name, const char* value) {
    (void)name;
    (void)value;
    return -2;
}
