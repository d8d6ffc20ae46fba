// Headless runs of build/zep for end-to-end tests.
#include "tests/support/e2e.h"
