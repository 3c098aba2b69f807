// SPDX-License-Identifier: GPL-3.0-or-later
#include "md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the MD5 functions against known digests, against themselves with the input cut up
// differently, and at the limit of the hex buffer. Each context goes through init, any number of
// updates and one final step before its hex text is read. The table drives the first test; the
// second builds its own data and takes the one-call digest as the reference.
struct Md5Case {
    std::string input;
    const char* digest;
};

const Md5Case kCases[] = {
    // RFC 1321, appendix A.5
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // Lengths around the padding boundary of one block.
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

// Finishes the context as well as printing it, so a context can be passed here once, after its
// last update.
std::string hex_of(MD5_CTX& c)
{
    MD5Final(&c);
    char hex[33];
    EXPECT_EQ(MD5HexDigest(&c, hex, sizeof hex), 0);
    return hex;
}

TEST(Md5, KnownDigestsInOneCallAndByteByByte)
{
    for (const auto& tc : kCases) {
        SCOPED_TRACE("length " + std::to_string(tc.input.size()));
        MD5_CTX whole;
        MD5Init(&whole);
        MD5Update(&whole, tc.input.data(), static_cast<uint32_t>(tc.input.size()));
        EXPECT_EQ(hex_of(whole), tc.digest);

        MD5_CTX bytes;
        MD5Init(&bytes);
        for (char ch : tc.input)
            MD5Update(&bytes, &ch, 1);
        EXPECT_EQ(hex_of(bytes), tc.digest);
    }
}

TEST(Md5, UnevenPiecesGiveTheSameDigest)
{
    std::string data;
    // The i / 13 term shifts the sequence as it goes, so the data is not a plain repeat every 256
    // bytes.
    for (int i = 0; i < 5000; ++i)
        data.push_back(static_cast<char>(i * 7 + i / 13));
    MD5_CTX whole;
    MD5Init(&whole);
    MD5Update(&whole, data.data(), static_cast<uint32_t>(data.size()));
    const std::string expected = hex_of(whole);

    // Sizes just below, at and above the 64-byte block. With 4096 the last piece is 5000 - 4096 =
    // 904 bytes, hence the std::min.
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 127u, 4096u}) {
        MD5_CTX c;
        MD5Init(&c);
        for (size_t off = 0; off < data.size(); off += step)
            MD5Update(&c, data.data() + off, static_cast<uint32_t>(std::min(step, data.size() - off)));
        EXPECT_EQ(hex_of(c), expected) << "step " << step;
    }
}

TEST(Md5, HexDigestNeedsRoomForTheNul)
{
    MD5_CTX c;
    MD5Init(&c);
    MD5Final(&c);
    char text[40];
    memset(text, 'x', sizeof text);
    // 32 digits and the NUL need 33 bytes, so 32 must be refused with the buffer untouched.
    EXPECT_EQ(MD5HexDigest(&c, text, 32), -1);
    for (char ch : text)
        EXPECT_EQ(ch, 'x');
    EXPECT_EQ(MD5HexDigest(&c, text, 33), 0);
    EXPECT_STREQ(text, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(text[33], 'x');
}

} // namespace
