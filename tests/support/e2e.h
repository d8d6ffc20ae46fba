// Headless runs of build/zep for end-to-end tests.
//
// Operations: e2e_run (run the program in a prepared folder with a key script).
#pragma once
#include <string>

struct E2eResult {
    int exit_code;       // -1 when the program did not end normally
    std::string out;     // standard output
};
