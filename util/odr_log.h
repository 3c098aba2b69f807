// SPDX-License-Identifier: GPL-3.0-or-later
// The one diagnostic facility of every module.
//
// ODR_LOG writes "[function line] text" to standard output; ODR_PLOG writes
// text alone to standard error (the platform log: card detection, audio
// output, video view); ODR_LOG_RAW writes text with no prefix. A line that does
// not end in a newline gets one. Each file may name its module by defining
// ODR_LOG_MODULE before the include; a test sink sees it with every line.
//
// Callable from any thread: one lock keeps each line whole.
#pragma once

#ifndef ODR_LOG_MODULE
#define ODR_LOG_MODULE "odr"
#endif

enum OdrLogLevel {
    ODR_LOG_DIAG = 0,      // module diagnostics, standard output, with prefix
    ODR_LOG_RAWTEXT = 1,   // standard output, no prefix
    ODR_LOG_PLATFORM = 2,  // standard error, no prefix
};

void odr_log(OdrLogLevel level, const char* module, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Tests: every formatted line (prefix included, no trailing newline) is also
// handed to this function; nullptr removes it. Called under the log lock.
using OdrLogSink = void (*)(OdrLogLevel level, const char* module, const char* text, void* user);
void odr_log_set_sink(OdrLogSink sink, void* user);

#define ODR_LOG(...) odr_log(ODR_LOG_DIAG, ODR_LOG_MODULE, __func__, __LINE__, __VA_ARGS__)
// Same, under a fixed name in place of the calling function's.
#define ODR_LOG_AS(name, ...) odr_log(ODR_LOG_DIAG, ODR_LOG_MODULE, name, __LINE__, __VA_ARGS__)
#define ODR_LOG_RAW(...) odr_log(ODR_LOG_RAWTEXT, ODR_LOG_MODULE, nullptr, 0, __VA_ARGS__)
#define ODR_PLOG(...) odr_log(ODR_LOG_PLATFORM, ODR_LOG_MODULE, nullptr, 0, __VA_ARGS__)
