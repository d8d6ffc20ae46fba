// The DOS console.
#include "platform/dos_file.h"
#include <cstdio>
#include <cstdarg>

// Sends text to stdout unconverted, flushing after each call so a line without newline shows at
// once.
void dos_console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}
void dos_console_write(const char* s) { fputs(s, stdout); fflush(stdout); }
