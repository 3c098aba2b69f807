// SPDX-License-Identifier: GPL-3.0-or-later
// Player context: the request and time-text accessors both threads use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "player_ctx.h"

// Checks the player context's startup values, its load requests and its time text.
// player_ctx_post_load either stores path, file position and saved status together and sets
// PB_LOAD, or refuses and changes none of them. The time text is written on one thread while
// another reads it, and a reader must get a whole text.
TEST(PlayerCtx, StartupValues)
{
    auto ctx = std::make_unique<PLAYER_CTX>();
    EXPECT_EQ(ctx->status.load(), 0);
    player_ctx_set_startup_values(ctx.get());
    EXPECT_EQ(player_ctx_status(ctx.get()), PB_PAUSE);
    EXPECT_EQ(ctx->cur_channel.load(), 0);
    EXPECT_EQ(ctx->jump_frame.load(), -1);
    EXPECT_EQ(ctx->last_iframe_ch0.load(), -1);
    EXPECT_EQ(ctx->last_iframe_ch1.load(), -1);
}

TEST(PlayerCtx, OpenPathFitsOrIsRefused)
{
    struct Case {
        // The limit counts the terminator: 1023 characters plus the null make 1024 bytes and pass,
        // 1024 characters are refused.
        size_t len;
        int result;
    } cases[] = {{0, 0}, {10, 0}, {1023, 0}, {1024, -1}, {5000, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        auto ctx = std::make_unique<PLAYER_CTX>();
        // This first request gives a refused one something to leave intact, which is why PB_LOAD
        // and a pending load are expected in both outcomes.
        ASSERT_EQ(player_ctx_post_load(ctx.get(), "/old/path.odr", 77, PB_PLAY), 0);
        std::string path(c.len, 'a');
        EXPECT_EQ(player_ctx_post_load(ctx.get(), path.c_str(), 1234, PB_STOP), c.result);
        char out[PLAYER_OPEN_PATH_SIZE];
        player_ctx_get_open_path(ctx.get(), out, sizeof(out));
        EXPECT_EQ(player_ctx_status(ctx.get()), PB_LOAD);
        EXPECT_TRUE(player_ctx_load_pending(ctx.get()));
        if (c.result == 0) {
            EXPECT_EQ(std::string(out), path);
            EXPECT_EQ(ctx->open_filepos.load(), 1234u);
            EXPECT_EQ(ctx->saved_status.load(), PB_STOP);
        } else {  // a refused path leaves the previous request whole
            EXPECT_STREQ(out, "/old/path.odr");
            EXPECT_EQ(ctx->open_filepos.load(), 77u);
            EXPECT_EQ(ctx->saved_status.load(), PB_PLAY);
        }
    }
    EXPECT_EQ(player_ctx_post_load(nullptr, "x", 0, PB_STOP), -1);
    PLAYER_CTX ctx;
    EXPECT_EQ(player_ctx_post_load(&ctx, nullptr, 0, PB_STOP), -1);
    EXPECT_FALSE(player_ctx_load_pending(&ctx));
    EXPECT_EQ(ctx.status.load(), 0);
}

TEST(PlayerCtx, TimeTextIsNeverTorn)
{
    auto ctx = std::make_unique<PLAYER_CTX>();
    char out[PLAYER_TIME_TEXT_SIZE];
    player_ctx_get_time_text(ctx.get(), out, sizeof(out));
    EXPECT_STREQ(out, "");
    std::thread writer([&] {
        // The two texts differ in every digit, so a mix such as 11:22:22 cannot pass the check in
        // the reading loop.
        for (int i = 0; i < 20000; ++i)
            player_ctx_set_time_text(ctx.get(), (i & 1) ? "11:11:11" : "22:22:22");
    });
    for (int i = 0; i < 20000; ++i) {
        player_ctx_get_time_text(ctx.get(), out, sizeof(out));
        ASSERT_TRUE(!strcmp(out, "") || !strcmp(out, "11:11:11") || !strcmp(out, "22:22:22")) << out;
    }
    writer.join();
    // Short buffers get a cut, terminated copy.
    char small[4];
    // The last write has i = 19999, which is odd, so the text is 11:11:11 and four bytes hold its
    // first three characters and the terminator.
    player_ctx_get_time_text(ctx.get(), small, sizeof(small));
    EXPECT_EQ(strlen(small), 3u);
}
