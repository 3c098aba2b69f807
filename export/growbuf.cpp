// SPDX-License-Identifier: GPL-3.0-or-later
#include "growbuf.h"

#include <cstdlib>
#include <cstring>

#include "os_thread.h"

// Manages a heap block that grows under its own mutex. growbuf_reserve takes the lock and calls
// growbuf_resize only when the wanted size exceeds the capacity, so reserving never shrinks a
// block. The inited flag is set last and cleared after release, which makes a second free do
// nothing.
void growbuf_init(GROW_BUF* buf)
{
    if (buf == nullptr)
        return;
    buf->inited = 0;
    buf->size = 0;
    buf->data = nullptr;
    std::memset(&buf->lock, 0, sizeof(buf->lock));
    os_mutex_init(&buf->lock);
    buf->inited = 1;
}

void growbuf_free(GROW_BUF* buf)
{
    if (buf == nullptr || buf->inited != 1)
        return;
    os_mutex_lock(&buf->lock);
    buf->size = 0;
    std::free(buf->data);
    buf->data = nullptr;
    os_mutex_unlock(&buf->lock);
    os_mutex_destroy(&buf->lock);
    buf->inited = 0;
}

int growbuf_resize(GROW_BUF* buf, int32_t size)
{
    if (buf == nullptr)
        return -3;
    // A negative size would turn into an enormous request; refuse it like 0.
    if (size <= 0)
        return -2;
    // The result goes to a separate pointer first, so when realloc fails the old block and its
    // size stay valid and owned.
    void* grown = std::realloc(buf->data, static_cast<size_t>(size));
    if (grown == nullptr)
        return -1;
    buf->data = static_cast<uint8_t*>(grown);
    buf->size = size;
    return 0;
}

int growbuf_reserve(GROW_BUF* buf, int32_t need)
{
    if (buf == nullptr || buf->inited != 1)
        return -3;
    int rc = 0;
    os_mutex_lock(&buf->lock);
    if (need > buf->size)
        rc = growbuf_resize(buf, need);
    os_mutex_unlock(&buf->lock);
    return rc;
}
