// SPDX-License-Identifier: GPL-3.0-or-later
// init_CFS_READ_Thread when the read thread's wake-up object cannot be made:
// the condition variable's initialisation is made to fail by interposing
// pthread_cond_init in this program.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "cfs_read.h"
#include "player_ctx.h"

namespace {
std::atomic<bool> g_fail_cond_init{false};
}

extern "C" int pthread_cond_init(pthread_cond_t* c, const pthread_condattr_t* a)
{
    if (g_fail_cond_init.load())
        return ENOMEM;
    using fn = int (*)(pthread_cond_t*, const pthread_condattr_t*);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "pthread_cond_init"));
    return real(c, a);
}

namespace {

TEST(ReadThreadInit, NoThreadWithoutItsWakeUpObject)
{
    PLAYER_CTX ctx;
    player_ctx_set_startup_values(&ctx);
    g_fail_cond_init = true;
    int r = init_CFS_READ_Thread(&ctx);
    g_fail_cond_init = false;
    EXPECT_NE(r, 0);
    EXPECT_EQ(ctx.read_thread_set.load(), 0);
    EXPECT_EQ(ctx.thread_run.load(), 0);
    destroy_READ_Thread(&ctx);  // nothing to join, nothing left behind

    // Once the object can be made, the thread starts as usual.
    ASSERT_EQ(init_CFS_READ_Thread(&ctx), 0);
    EXPECT_EQ(ctx.read_thread_set.load(), 1);
    destroy_READ_Thread(&ctx);
    EXPECT_EQ(ctx.read_thread_set.load(), 0);
}

}  // namespace
