// Diagnostic lines on standard output, prefixed with the calling function's
// name and line: "[name line] text".
#pragma once

#include <cstdio>

#define ODR_LOG(...)                                      \
    do {                                                  \
        std::printf("[%s %d] ", __func__, __LINE__);      \
        std::printf(__VA_ARGS__);                         \
        std::fflush(stdout);                              \
    } while (0)
