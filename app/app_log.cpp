/*
 * Formats printf-style messages to stdout under one lock, flushing after each, or to stderr with a
 * newline added.
 */
#include "app_log.h"

#include <cstdarg>
#include <mutex>

namespace {
std::mutex g_log_lock;
}

void app_log_prefixed(const char* func, int line, const char* fmt, ...)
{
    // Held across prefix and message, so another thread's log line cannot land between the two
    // prints.
    std::lock_guard<std::mutex> lk(g_log_lock);
    std::fprintf(stdout, "[%s %d] ", func, line);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void app_log_plain(const char* fmt, ...)
{
    std::lock_guard<std::mutex> lk(g_log_lock);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void app_log_platform(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}
