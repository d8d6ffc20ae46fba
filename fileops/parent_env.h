// The calling command interpreter's environment.
//
// Operations: env_set.
#pragma once

int env_set(const char* name, const char* value);   // 0, -1 no room, -2 not found
