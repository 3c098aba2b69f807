// SPDX-License-Identifier: GPL-3.0-or-later
// Container reader. Plain descriptor reads and seeks, no stdio buffering; the
// payload buffer and the shared index buffer only grow.
#define ODR_LOG_MODULE "cfs"
#include "odr_log.h"
#include "cfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


tORBEK_INDEX* g_cfs_index = nullptr;
uint32_t g_cfs_index_cap = 0;

void* cfs_malloc(size_t size) { return malloc(size); }

void* cfs_realloc(void* p, size_t size) { return p ? realloc(p, size) : malloc(size); }

void cfs_free(void* p) {
    if (p) free(p);
}

// Reads exactly len bytes unless the file ends or a read fails; returns the
// bytes read, or -1 when the first read failed.
static ssize_t read_full(int fd, void* dst, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t r = read(fd, (uint8_t*)dst + got, len - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return got ? (ssize_t)got : -1;
        }
        if (r == 0) break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

static ssize_t pread_full(int fd, void* dst, size_t len, int64_t off) {
    size_t got = 0;
    while (got < len) {
        ssize_t r = pread(fd, (uint8_t*)dst + got, len - got, (off_t)(off + (int64_t)got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return got ? (ssize_t)got : -1;
        }
        if (r == 0) break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

static int64_t file_size_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return (int64_t)st.st_size;
}

static int _cfs_read_main_hdr(tCFS_HANDLE* h) {
    if (read_full(h->fd, &h->main_hdr, sizeof h->main_hdr) != (ssize_t)sizeof h->main_hdr) return -1;
    if (h->main_hdr.magic != ORBEK_MAIN_MAGIC || h->main_hdr.hdr_size != ORBEK_MAIN_HDR_SIZE) return -2;
    return 0;
}

static int _cfs_read_event_hdr(tCFS_HANDLE* h) {
    if (read_full(h->fd, &h->event_hdr, sizeof h->event_hdr) != (ssize_t)sizeof h->event_hdr) {
        ODR_LOG_RAW("[ODR] ORBEK_EVENT_HDR READ FAIL\n");
        return -1;
    }
    switch (h->event_hdr.tag) {
    case ORBEK_TAG_OEV1:
        break;
    case ORBEK_TAG_OEV2:
        ODR_LOG("[ODR] CANNOT LOAD DATA(QW)");
        break;
    case ORBEK_TAG_OEV3:
        ODR_LOG("[ODR] CANNOT LOAD DATA(BRASKOVIN)");
        break;
    case ORBEK_TAG_OEV4:
        ODR_LOG("[ODR] CANNOT LOAD DATA(FENDARO)");
        break;
    default:
        ODR_LOG("[ODR] WHO ARE YOU??? : cur data descriptor[%d] / get_oem_eventtag[%d]",
                (int32_t)h->event_hdr.tag, (int32_t)ORBEK_TAG_OEV1);
        return -2;
    }
    // The table has room for 50 events; a larger count is taken as 50 so that
    // nobody reads past the table.
    if (h->event_hdr.count > ORBEK_MAX_EVENTS) {
        ODR_LOG("[ODR] event count %u above %u, using %u", h->event_hdr.count, ORBEK_MAX_EVENTS,
                ORBEK_MAX_EVENTS);
        h->event_hdr.count = ORBEK_MAX_EVENTS;
    }
    return 1;
}

static int _cfs_read_event_block(tCFS_HANDLE* h, uint32_t filepos) {
    if (pread_full(h->fd, &h->block_hdr, sizeof h->block_hdr, filepos) != (ssize_t)sizeof h->block_hdr) return -1;
    if (h->block_hdr.magic != ORBEK_BLOCK_MAGIC) return -2;
    if (h->block_hdr.hdr_size != ORBEK_BLOCK_HDR_SIZE) return -3;
    return 1;
}

static int _cfs_alloc_index(tCFS_HANDLE* h) {
    if (h->frame_count > g_cfs_index_cap) {
        void* p = cfs_realloc(g_cfs_index, (size_t)h->frame_count * sizeof(tORBEK_INDEX));
        if (!p) return -1;
        g_cfs_index = (tORBEK_INDEX*)p;
        g_cfs_index_cap = h->frame_count;
    }
    h->index = g_cfs_index;
    return 0;
}

// Whether the handle's owner has said stop (see tCFS_HANDLE::run_flag).
static bool told_to_stop(const tCFS_HANDLE* h) {
    return h->run_flag && h->run_flag->load(std::memory_order_relaxed) == 0;
}

// Reads the index in pieces, so that a huge one can be given up between them.
static int _cfs_read_index(tCFS_HANDLE* h) {
    if (h->block_hdr.index_offset == 0) return 0;
    const size_t bytes = (size_t)h->frame_count * sizeof(tORBEK_INDEX);
    const size_t piece = (size_t)4 << 20;
    for (size_t done = 0; done < bytes; done += piece) {
        if (done > 0 && told_to_stop(h)) return CFS_CANCELLED;
        const size_t n = bytes - done < piece ? bytes - done : piece;
        if (pread_full(h->fd, (uint8_t*)h->index + done, n, (int64_t)h->block_hdr.index_offset + (int64_t)done) !=
            (ssize_t)n)
            return -1;
    }
    return 0;
}

static tCFS_HANDLE* alloc_handle() {
    tCFS_HANDLE* h = (tCFS_HANDLE*)cfs_malloc(sizeof(tCFS_HANDLE));
    if (!h) return nullptr;
    memset(h, 0, sizeof *h);
    h->fd = -1;
    return h;
}

static void drop_handle(tCFS_HANDLE* h) {
    if (!h) return;
    if (h->fd > 0) close(h->fd);
    cfs_free(h->buf);
    cfs_free(h->win);
    cfs_free(h);
}

// Opens a recording read-only. Only a regular file is taken: the open does
// not wait (a FIFO without a writer would block it for ever), and anything
// else (FIFO, device, folder) is refused at once. Reads then block again as
// usual. Returns the descriptor, or -1.
static int open_recording(const char* path) {
    if (!path) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The two openers differ only in their messages and in whether the handle is
// allocated before or after the file is opened.
struct LoadWords {
    const char* func;
    bool alloc_first;
};

static tCFS_HANDLE* load_recording(const char* path, const LoadWords& w) {
    const bool listing = w.alloc_first;
    tCFS_HANDLE* h = nullptr;
    if (w.alloc_first && !(h = alloc_handle())) {
        ODR_LOG_AS(w.func, "failed to alloc Handle");
        return nullptr;
    }
    int fd = open_recording(path);
    if (fd < 0) {
        if (listing)
            ODR_LOG_AS(w.func, "Fopen failed %s ,%d", path ? path : "(null)", fd);
        else
            ODR_LOG_AS(w.func, "open failed");
        drop_handle(h);
        return nullptr;
    }
    if (!h && !(h = alloc_handle())) {
        ODR_LOG_AS(w.func, "malloc failed");
        close(fd);
        return nullptr;
    }
    h->fd = fd;
    int r = _cfs_read_main_hdr(h);
    if (r < 0) {
        if (listing)
            ODR_LOG_AS(w.func, "Failed to read main hdr");
        else
            ODR_LOG_AS(w.func, "read main hdr failed : %d", r);
        drop_handle(h);
        return nullptr;
    }
    r = _cfs_read_event_hdr(h);
    if (r < 0) {
        if (listing)
            ODR_LOG_AS(w.func, "failed to read event hdr");
        else
            ODR_LOG_AS(w.func, "read event hdr failed : %d", r);
        drop_handle(h);
        return nullptr;
    }
    return h;
}

tCFS_HANDLE* cfs_load(const char* path) { return load_recording(path, {"cfs_load", false}); }

tCFS_HANDLE* cfs_load_event(const char* path) { return load_recording(path, {"cfs_load_event", true}); }

int cfs_set_event_file_pos(tCFS_HANDLE* h, uint32_t filepos) {
    if (!h) return -1;
    // Until positioning succeeds the handle holds no readable block.
    h->frame_count = 0;
    h->cur = 0;
    if (_cfs_read_event_block(h, filepos) < 0) return -1;

    // A block without an index, whose index does not lie inside the file or
    // claims more entries than the file can hold, cannot be read; refuse it
    // before anything is allocated for it.
    h->file_size = file_size_of(h->fd);
    uint64_t index_end = (uint64_t)h->block_hdr.index_offset +
                         (uint64_t)h->block_hdr.frame_count * sizeof(tORBEK_INDEX);
    // Every entry names a frame of its own, at least a frame header long, so
    // the headers, the index and those frames must all fit in the file.
    uint64_t least_size = (uint64_t)ORBEK_MAIN_HDR_SIZE + ORBEK_EVENT_HDR_SIZE + ORBEK_BLOCK_HDR_SIZE +
                          (uint64_t)h->block_hdr.frame_count * (sizeof(tORBEK_INDEX) + ORBEK_FRAME_HDR_SIZE);
    if (h->block_hdr.index_offset == 0 || h->file_size < 0 || index_end > (uint64_t)h->file_size ||
        least_size > (uint64_t)h->file_size) {
        ODR_LOG("[CFS] block index unusable (offset %u, frames %u, file %lld)", h->block_hdr.index_offset,
                h->block_hdr.frame_count, (long long)h->file_size);
        return -3;
    }

    h->frame_count = h->block_hdr.frame_count;
    if (_cfs_alloc_index(h) < 0) {
        h->frame_count = 0;
        return -2;
    }
    int r = _cfs_read_index(h);
    if (r < 0) {
        h->frame_count = 0;
        return r == CFS_CANCELLED ? r : -3;
    }
    h->cur = 0;
    h->pos = (int64_t)filepos + ORBEK_BLOCK_HDR_SIZE;  // the first frame
    h->win_len = 0;                                    // read afresh
    return 0;
}

// Whether a payload of len bytes at pos lies inside the file; the size is
// looked up again when the file seems to have grown.
static bool inside_file(tCFS_HANDLE* h, int64_t pos, uint32_t len) {
    if (pos + (int64_t)len <= h->file_size) return true;
    h->file_size = file_size_of(h->fd);
    return pos + (int64_t)len <= h->file_size;
}

// Makes buf hold at least len bytes plus the spare one, keeping its contents.
static bool reserve_buf(tCFS_HANDLE* h, uint32_t len) {
    if (h->buf && len <= h->buf_cap) return true;
    void* p = cfs_realloc(h->buf, (size_t)len + 1);
    if (!p) return false;
    h->buf = (uint8_t*)p;
    h->buf_cap = len;
    return true;
}

// Whether entry e would be handed out, judged from the index alone (the
// frame header can still turn it down: oversized payloads).
static bool wanted(const tCFS_HANDLE* h, const tORBEK_INDEX& e, const tCFS_FRAME_REQ* req) {
    if (e.type[0] == 'V') {
        if (e.channel < '0' || e.channel > '3') return false;
        return e.type[1] == 'I' || (req->iframe_only != 1 && h->iframe_seen[e.channel - '0']);
    }
    if (e.type[0] == 'A' && e.type[1] == 'D') return req->want_audio != 0;
    if (e.type[0] == 'G' && e.type[1] == 'P') return req->want_gps != 0;
    if (e.type[0] == 'S' && e.type[1] == 'E') return req->want_se != 0;
    return false;
}

// Fills the window from the aligned offset at or below off. False when there
// is no window (it could not be allocated); the caller then reads directly.
static bool fill_window(tCFS_HANDLE* h, int64_t off) {
    if (!h->win) {
        h->win = (uint8_t*)cfs_malloc(CFS_WINDOW_SIZE);
        if (!h->win) return false;
    }
    const int64_t start = off & ~(int64_t)(CFS_WINDOW_ALIGN - 1);
    ssize_t r = pread_full(h->fd, h->win, CFS_WINDOW_SIZE, start);
    h->win_pos = start;
    h->win_lent = start;
    h->win_len = r > 0 ? (uint32_t)r : 0;
    return true;
}

// The window's copy of file bytes [off, off + n), or NULL when the window does
// not hold all of them untouched.
static uint8_t* in_window(tCFS_HANDLE* h, int64_t off, uint32_t n) {
    if (!h->win || off < h->win_lent || off < h->win_pos) return nullptr;
    if (off + (int64_t)n > h->win_pos + (int64_t)h->win_len) return nullptr;
    return h->win + (off - h->win_pos);
}

// Reads the frame header at off into fh: from the window when it holds it,
// else (for a frame that will be taken) from a fresh window there, else with
// a read of its own. Returns the bytes of the header that could be read
// (fewer than the header at the end of the file), or -1.
static ssize_t read_frame_hdr(tCFS_HANDLE* h, int64_t off, bool will_take, tORBEK_FRAME_HDR* fh) {
    const uint8_t* p = in_window(h, off, sizeof *fh);
    if (!p && will_take && fill_window(h, off)) {
        p = in_window(h, off, sizeof *fh);
        if (!p) {
            // The file ends inside the header (or the read failed).
            int64_t avail = h->win_pos + (int64_t)h->win_len - off;
            if (avail <= 0) return 0;
            memcpy(fh, h->win + (off - h->win_pos), (size_t)avail);
            return (ssize_t)avail;
        }
    }
    if (p) {
        memcpy(fh, p, sizeof *fh);
        return (ssize_t)sizeof *fh;
    }
    return pread_full(h->fd, fh, sizeof *fh, off);
}

int cfs_get_next_frame_local(tCFS_HANDLE* h, tCFS_FRAME* out, tCFS_FRAME_REQ* req) {
    if (!h || !out || !req) {
        ODR_LOG_RAW("[CFS] hcfs == NULL return[-1]\n");
        return -1;
    }
    const bool sequential = req->index == CFS_INDEX_SEQUENTIAL;
    if (!sequential) h->cur = req->index;
    if (h->cur == CFS_INDEX_SEQUENTIAL) h->cur = 0;

    tORBEK_FRAME_HDR fh;
    uint32_t len = 0;
    for (uint32_t visited = 0;; ++visited) {
        // A long run of skipped entries is given up once the owner says stop.
        if ((visited & 4095u) == 4095u && told_to_stop(h)) return CFS_CANCELLED;
        if (h->cur >= h->frame_count) {
            h->cur = h->frame_count - 1;
            return -2;
        }
        const tORBEK_INDEX& e = h->index[h->cur];
        if (sequential) {
            if (h->pos != (int64_t)e.offset) {
                ODR_LOG_RAW("%d\n", (int32_t)e.offset);
                return -3;
            }
        } else {
            h->pos = e.offset;
        }
        const int64_t payload_pos = (int64_t)e.offset + ORBEK_FRAME_HDR_SIZE;

        // Headers of frames that are skipped are read from the window when it
        // holds them, else on their own: a skipped payload is never read for
        // itself.
        ssize_t got = read_frame_hdr(h, e.offset, wanted(h, e, req), &fh);
        if (got < (ssize_t)sizeof fh) {
            h->pos = (int64_t)e.offset + (got > 0 ? got : 0);
            ODR_LOG("[CFS] read frame header sizeo fail return [-4]");
            return -4;
        }
        h->pos = payload_pos;
        len = orbek_info_length(fh.info);

        bool take = false;
        if (len > CFS_MAX_FRAME_LEN) {
            // Oversized: skipped; it clears the flag of the channel of the last
            // frame handed out.
            if (out->channel >= 0 && out->channel < 4) h->iframe_seen[out->channel] = 0;
        } else {
            // Nothing is allocated for a payload that runs past the end of the file.
            const bool inside = inside_file(h, payload_pos, len);
            if (inside && (len > (uint32_t)h->buf_size || !h->buf)) {
                if (!reserve_buf(h, len)) {
                    ODR_LOG("[CFS] preadimg is NULL return [-5]");
                    return -5;
                }
                if (len > (uint32_t)h->buf_size) h->buf_size = (int32_t)len;
            }
            take = wanted(h, e, req);
            if (!take && e.type[0] == 'V' && e.channel >= '0' && e.channel <= '3')
                h->iframe_seen[e.channel - '0'] = 0;  // a P-frame turned down
            if (take && !inside) {
                ODR_LOG("read img length is fail(res[%d] < len[%d]) return [-6]",
                        (int)(h->file_size > payload_pos ? h->file_size - payload_pos : 0), (int)len);
                return -6;
            }
        }
        if (take) break;
        // Skip: move past the payload and go on with the next entry.
        h->pos = payload_pos + len;
        h->cur++;
    }

    const tORBEK_INDEX& e = h->index[h->cur];
    if (e.type[0] == 'V') {
        const int32_t channel = e.channel - '0';
        out->channel = channel;
        out->width = orbek_info_width(fh.info);
        out->height = orbek_info_height(fh.info);
        if (e.type[1] == 'I') {
            out->kind = CFS_FRAME_I;
            h->iframe_seen[channel] = 1;
        } else {
            out->kind = CFS_FRAME_P;
        }
    } else {
        out->channel = 0;
        out->kind = e.type[0] == 'A' ? CFS_FRAME_AUDIO : e.type[0] == 'G' ? CFS_FRAME_GPS : CFS_FRAME_SE;
    }
    const int64_t payload_pos = h->pos;
    uint8_t* data = h->buf;
    if (len > 0) {
        // A payload running over the window's end is served from a window
        // read again at its frame.
        data = in_window(h, payload_pos, len);
        if (!data && fill_window(h, e.offset)) data = in_window(h, payload_pos, len);
        if (data) {
            h->win_lent = payload_pos + len;
        } else {
            // No window, or the file became shorter than it was: read directly.
            ssize_t r = pread_full(h->fd, h->buf, len, payload_pos);
            if (r < (ssize_t)len) {
                h->pos = payload_pos + (r > 0 ? r : 0);
                ODR_LOG("read img length is fail(res[%d] < len[%d]) return [-6]", (int)r, (int)len);
                return -6;
            }
            data = h->buf;
        }
    }
    h->pos = payload_pos + len;
    out->data = data;
    out->length = (int32_t)len;
    // Unsigned arithmetic: damaged fields wrap instead of overflowing.
    uint32_t t = (((uint32_t)fh.hour * 60u + fh.minute) * 60u + fh.second) * 1000u + fh.millisecond;
    out->time_ms = (int32_t)t;
    out->index = h->cur;
    h->cur++;
    return (int)h->cur;
}

uint32_t cfs_key_frames_at_or_before(const tCFS_HANDLE* h, uint32_t entry) {
    if (!h || !h->index || h->frame_count == 0) return entry;
    const uint32_t cams = h->main_hdr.cam_count < 1 ? 1 : h->main_hdr.cam_count > 4 ? 4 : h->main_hdr.cam_count;
    bool seen[4] = {false, false, false, false};
    uint32_t left = cams;
    uint32_t start = entry;
    // Backwards from the entry: each camera's last key frame there; the
    // earliest of them, met last, is where they all are read from.
    for (uint32_t i = entry < h->frame_count ? entry + 1 : h->frame_count; i-- > 0 && left > 0;) {
        const tORBEK_INDEX& e = h->index[i];
        if (e.type[0] != 'V' || e.type[1] != 'I' || e.channel < '0' || e.channel >= (char)('0' + cams)) continue;
        if (seen[e.channel - '0']) continue;
        seen[e.channel - '0'] = true;
        start = i;
        --left;
    }
    return start;
}

void cfs_close(tCFS_HANDLE* h) {
    if (!h) return;
    if (h->fd > 0) {
        close(h->fd);
        h->fd = -1;
    }
    cfs_free(h->buf);
    h->buf = nullptr;
    cfs_free(h->win);
    h->win = nullptr;
    cfs_free(h);
}

void cfs_free_index() {
    cfs_free(g_cfs_index);
    g_cfs_index = nullptr;
    g_cfs_index_cap = 0;
}

int cfs_isExsist_password(tCFS_HANDLE* h) {
    if (!h) return 0;
    if (h->main_hdr.password[0] == '\0') {
        ODR_LOG("No Password");
        return 0;
    }
    ODR_LOG("Password present");
    return 1;
}
