// SPDX-License-Identifier: GPL-3.0-or-later
// MD5 message digest (RFC 1321), fed incrementally. Used to check update
// downloads for damage while they are written; it is no security measure.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
    uint32_t count[2];   // input length in bits, low word first
    uint32_t state[4];   // chaining values A, B, C, D
    uint8_t buffer[64];  // block being filled
    uint8_t digest[16];  // result, set by MD5Final
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const void* data, uint32_t length);
void MD5Final(MD5_CTX* ctx);
// Writes the digest as 32 lower-case hex digits and a NUL. Returns 0, or -1
// (text untouched) when size is below 33.
int MD5HexDigest(const MD5_CTX* ctx, char* text, size_t size);
void MD5Transform(uint32_t state[4], const uint32_t block[16]);
