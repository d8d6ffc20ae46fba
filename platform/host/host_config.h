// Where the configuration file is looked for on the host, in order: the
// folder of the running executable (a copy kept beside the program, as on
// DOS), the user's folder $XDG_CONFIG_HOME/zep (~/.config/zep when unset or
// not absolute), and the default that `make install` puts beside the
// executable's bin/ folder, ../share/zep.
//
// Operations:
//   host_config_dir   the i-th folder (0, 1, 2), nullptr past the last
#pragma once

constexpr int HOST_CONFIG_DIRS = 3;

const char* host_config_dir(int i);
