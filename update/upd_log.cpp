/*
 * Prints prefix and message under one hold of stdout's lock, so threads' lines cannot mix.
 */
#include "upd_log.h"

#include <cstdarg>
#include <cstdio>

void upd_log(const char* func, int line, const char* fmt, ...)
{
    flockfile(stdout);
    printf("[%s %d] ", func, line);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
    funlockfile(stdout);
}
