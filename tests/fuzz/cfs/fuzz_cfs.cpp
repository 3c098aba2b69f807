// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the container reader: open (both openers), list the
// events, position on every event and read every frame with varied requests.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cfs.h"

static int g_fd = -1;
static char g_path[64];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fd = memfd_create("odr-fuzz", 0);
    if (g_fd < 0) {
        perror("memfd_create");
        return 1;
    }
    snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_fd);
    // The reader's diagnostics would drown the fuzzer; libFuzzer reports on stderr.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        fflush(stdout);
        dup2(null, 1);
        close(null);
    }
    return 0;
}

namespace {

// Small deterministic generator for the request variations, seeded by the input.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)s;
    }
};

void read_block(tCFS_HANDLE* h, Rng& rng) {
    tCFS_FRAME f;
    memset(&f, 0, sizeof f);
    tCFS_FRAME_REQ r;
    memset(&r, 0, sizeof r);
    r.index = CFS_INDEX_SEQUENTIAL;
    uint32_t style = rng.next();
    r.want_gps = style & 1;
    r.want_audio = (style >> 1) & 1;
    r.want_se = (style >> 2) & 1;
    r.iframe_only = (style >> 3) & 1;
    const bool pass_back = (style >> 4) & 1;
    const uint32_t limit = h->frame_count + 64;
    for (uint32_t n = 0; n < limit; ++n) {
        int res = cfs_get_next_frame_local(h, &f, &r);
        if (res > 0) {
            // touch the whole payload so that a bad length shows up under ASan
            volatile uint8_t sum = 0;
            for (int i = 0; i < f.length; ++i) sum = (uint8_t)(sum + f.data[i]);
            (void)sum;
        }
        uint32_t v = rng.next();
        switch (v % 8) {
        case 0:  // jump somewhere, possibly past the end
            r.index = h->frame_count ? v % (h->frame_count + 2) : v % 3;
            break;
        case 1:
            r.iframe_only = !r.iframe_only;
            r.index = CFS_INDEX_SEQUENTIAL;
            break;
        case 2:
            r.want_audio = !r.want_audio;
            r.index = CFS_INDEX_SEQUENTIAL;
            break;
        default:
            r.index = (pass_back && res > 0) ? (uint32_t)res : CFS_INDEX_SEQUENTIAL;
        }
        if (res == -2 && (v & 3) == 0) break;
        if (res < 0 && res != -2 && (v & 1)) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_fd < 0) return 0;
    if (ftruncate(g_fd, 0) != 0) return 0;
    if (size && pwrite(g_fd, data, size, 0) != (ssize_t)size) return 0;

    uint64_t seed = 0x9E3779B97F4A7C15ull ^ size;
    for (size_t i = 0; i < size && i < 64; ++i) seed = seed * 131 + data[size - 1 - i];
    Rng rng{seed | 1};

    tCFS_HANDLE* list = cfs_load_event(g_path);
    tCFS_HANDLE* h = cfs_load(g_path);
    if (list) {
        uint32_t acc = 0;
        for (uint32_t i = 0; i < list->event_hdr.count; ++i) acc += list->event_hdr.events[i].filepos;
        asm volatile("" : : "r"(acc));
    }
    if (h) {
        cfs_isExsist_password(h);
        for (uint32_t i = 0; i < h->event_hdr.count; ++i) {
            if (cfs_set_event_file_pos(h, h->event_hdr.events[i].filepos) == 0 || (rng.next() & 1))
                read_block(h, rng);
        }
    }
    cfs_close(h);
    cfs_close(list);
    cfs_free_index();
    return 0;
}
