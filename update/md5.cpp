// SPDX-License-Identifier: GPL-3.0-or-later
#include "md5.h"

#include <cstring>

namespace {

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined. kShift holds 4 to
// 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Bitwise choice: where x has a 1 the result takes y's bit, elsewhere z's.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-step shift amounts, four per round.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32)
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Builds each word from single bytes, low byte first, so neither the host's byte order nor the
// alignment of in matters: 01 02 03 04 gives 0x04030201.
void block_from_buffer(const uint8_t* in, uint32_t out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<uint32_t>(in[4 * i]) | (static_cast<uint32_t>(in[4 * i + 1]) << 8) |
                 (static_cast<uint32_t>(in[4 * i + 2]) << 16) | (static_cast<uint32_t>(in[4 * i + 3]) << 24);
}

} // namespace

void MD5Transform(uint32_t state[4], const uint32_t block[16])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0: f = F(b, c, d); k = i; break;
        // Each round reads all 16 words once in its own order: here i = 16, 17, 18 picks words 1,
        // 6, 11.
        case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
        case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
        default: f = I(b, c, d); k = (7 * i) % 16; break;
        }
        // The order matters: d is saved before c overwrites it, and b is computed while a still
        // holds its old value.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + block[k], kShift[round][i % 4]);
        a = t;
    }
    // Added to the previous state modulo 2^32, not stored over it, so each block's result depends
    // on all blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(MD5_CTX* ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* ctx, const void* data, uint32_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // count is in bits, so this is the number of bytes waiting in buffer: after 70 bytes (560
    // bits) it is 6.
    uint32_t pos = (ctx->count[0] >> 3) & 63;
    const uint32_t bits = length << 3;
    // An unsigned sum smaller than what was added has wrapped, so one is carried into the high
    // word.
    if ((ctx->count[0] += bits) < bits)
        ctx->count[1]++;
    // Adds the three bits lost by length << 3: a length of 0x20000000 gives bits = 0 and adds 1
    // here.
    ctx->count[1] += length >> 29;

    uint32_t block[16];
    for (uint32_t i = 0; i < length; ++i) {
        ctx->buffer[pos++] = in[i];
        // A full block is hashed at once, so pos is at most 63 between calls and MD5Final has room
        // for its 0x80 byte.
        if (pos == 64) {
            block_from_buffer(ctx->buffer, block);
            MD5Transform(ctx->state, block);
            pos = 0;
        }
    }
}

// The padding is hashed into state itself, so the context needs MD5Init before it takes another
// message.
void MD5Final(MD5_CTX* ctx)
{
    const uint32_t lo = ctx->count[0];
    const uint32_t hi = ctx->count[1];
    uint32_t pos = (lo >> 3) & 63;
    uint32_t block[16];

    ctx->buffer[pos++] = 0x80;
    // The bit length needs the last 8 bytes of a block. With 55 bytes waiting pos is 56 and one
    // block is enough; with 56 it is 57, so this block is zero-filled and hashed, and the length
    // goes into a second one.
    if (pos > 56) {
        memset(ctx->buffer + pos, 0, 64 - pos);
        block_from_buffer(ctx->buffer, block);
        MD5Transform(ctx->state, block);
        pos = 0;
    }
    memset(ctx->buffer + pos, 0, 56 - pos);
    block_from_buffer(ctx->buffer, block);
    // Bytes 56 to 63 of buffer were not cleared; the two length words replace whatever was read
    // from them.
    block[14] = lo;
    block[15] = hi;
    MD5Transform(ctx->state, block);

    for (int i = 0; i < 4; ++i) {
        ctx->digest[4 * i] = static_cast<uint8_t>(ctx->state[i]);
        ctx->digest[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 8);
        ctx->digest[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 16);
        ctx->digest[4 * i + 3] = static_cast<uint8_t>(ctx->state[i] >> 24);
    }
}

// The digest is meaningful only after MD5Final has filled it.
int MD5HexDigest(const MD5_CTX* ctx, char* text, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    if (text == nullptr || size < 33)
        return -1;
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = hex[ctx->digest[i] >> 4];
        text[2 * i + 1] = hex[ctx->digest[i] & 15];
    }
    text[32] = '\0';
    return 0;
}
