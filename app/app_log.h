// Log helpers of the player window. Module diagnostics go to standard output
// with the "[function line] " prefix; platform-log lines go to standard error.
#pragma once

#include <cstdio>

void app_log_prefixed(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void app_log_plain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void app_log_platform(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define APP_LOG(...) app_log_prefixed(__func__, __LINE__, __VA_ARGS__)
#define APP_LOG_RAW(...) app_log_plain(__VA_ARGS__)
#define APP_LOG_PLATFORM(...) app_log_platform(__VA_ARGS__)
