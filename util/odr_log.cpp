// SPDX-License-Identifier: GPL-3.0-or-later
#include "odr_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {
// Guards the sink pair and the output, and stays held while the sink runs; it is not recursive, so
// a sink must not log or set a sink.
std::mutex g_log_lock;
OdrLogSink g_sink = nullptr;
void* g_sink_user = nullptr;
}  // namespace

void odr_log_set_sink(OdrLogSink sink, void* user)
{
    std::lock_guard<std::mutex> lk(g_log_lock);
    g_sink = sink;
    g_sink_user = user;
}

void odr_log(OdrLogLevel level, const char* module, const char* func, int line, const char* fmt, ...)
{
    char stackbuf[1024];
    char* text = stackbuf;
    size_t at = 0;
    if (level == ODR_LOG_DIAG) {
        int n = std::snprintf(stackbuf, sizeof stackbuf, "[%s %d] ", func ? func : "?", line);
        // snprintf returns the length it wanted, so a cut prefix counts as the 1023 characters
        // really held.
        at = n < 0 ? 0 : static_cast<size_t>(n) < sizeof stackbuf ? static_cast<size_t>(n) : sizeof stackbuf - 1;
    }
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first formatting pass uses up ap; a second one needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(stackbuf + at, sizeof stackbuf - at, fmt, ap);
    va_end(ap);
    char* heap = nullptr;
    // The terminator needs a byte too: after a 10-character prefix, 1013 characters fit and 1014
    // go to the heap.
    if (n >= 0 && static_cast<size_t>(n) >= sizeof stackbuf - at) {
        heap = new char[at + static_cast<size_t>(n) + 1];
        std::memcpy(heap, stackbuf, at);
        std::vsnprintf(heap + at, static_cast<size_t>(n) + 1, fmt, again);
        text = heap;
    }
    va_end(again);
    // When formatting fails, only the prefix is written.
    size_t len = n < 0 ? at : at + static_cast<size_t>(n);
    bool newline = len > 0 && text[len - 1] == '\n';
    {
        std::lock_guard<std::mutex> lk(g_log_lock);
        FILE* out = level == ODR_LOG_PLATFORM ? stderr : stdout;
        std::fwrite(text, 1, len, out);
        if (!newline)
            std::fputc('\n', out);
        std::fflush(out);
        if (g_sink) {
            std::string_view v(text, newline ? len - 1 : len);
            // Copied to end the text with a null where the newline was dropped.
            std::string copy(v);
            g_sink(level, module, copy.c_str(), g_sink_user);
        }
    }
    delete[] heap;
}
