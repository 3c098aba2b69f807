// Diagnostics of the update module: one line on stdout per call, prefixed
// with the calling function's name and line.
#pragma once

void upd_log(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#define UPD_LOG(...) upd_log(__func__, __LINE__, __VA_ARGS__)
