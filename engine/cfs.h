// SPDX-License-Identifier: GPL-3.0-or-later
// Container reader: opens .odr recordings, checks their headers, positions a
// recording on one event block and hands out the block's frames one at a time.
//
// Results:
//   cfs_load / cfs_load_event: handle, or NULL.
//   cfs_set_event_file_pos: 0; -1 NULL handle or bad block header; -2 index
//     buffer not grown; -3 index not read whole (also: the block has no index,
//     its index does not lie inside the file, or it claims more entries than
//     the file holds with a frame header each).
//   cfs_get_next_frame_local: number of the entry after the frame returned
//     (1..frame_count); -1 NULL handle; -2 end of block; -3 seek failed or the
//     file position does not match the index; -4 frame header not read whole;
//     -5 payload buffer not grown; -6 payload not read whole.
//   CFS_CANCELLED (-7), from both: the handle's run_flag turned 0 while a
//     long index read or a long run of skipped entries was under way.
//
// cfs_load and cfs_load_event open regular files only: a FIFO, a device or a
// folder is refused at once, without waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cfs_format.h"

// Frame kinds (tCFS_FRAME::kind)
constexpr int32_t CFS_FRAME_I = 0;
constexpr int32_t CFS_FRAME_P = 1;
constexpr int32_t CFS_FRAME_AUDIO = 2;
constexpr int32_t CFS_FRAME_GPS = 3;
constexpr int32_t CFS_FRAME_SE = 4;

// tCFS_FRAME_REQ::index value that continues at the handle's cur.
constexpr uint32_t CFS_INDEX_SEQUENTIAL = 0xFFFFFFFFu;
// Result of a positioning or read given up on the owner's word.
constexpr int CFS_CANCELLED = -7;
// Payloads longer than this are skipped.
constexpr uint32_t CFS_MAX_FRAME_LEN = 819200;
// Size and alignment of the read-ahead window; any frame the reader hands out
// (header and payload) fits in one window read from an aligned offset.
constexpr uint32_t CFS_WINDOW_SIZE = 1u << 20;
constexpr uint32_t CFS_WINDOW_ALIGN = 4096;
static_assert(CFS_MAX_FRAME_LEN + ORBEK_FRAME_HDR_SIZE + CFS_WINDOW_ALIGN <= CFS_WINDOW_SIZE);

struct tCFS_HANDLE {
    int32_t fd;              // opened read-only
    uint32_t cur;            // next index entry to read; 0 after positioning
    int8_t iframe_seen[4];   // per channel 0..3: an I-frame was returned
    int32_t buf_size;        // largest payload read so far (buf is one byte longer)
    uint8_t* buf;            // payload buffer, reused for every frame
    uint32_t frame_count;    // of the block positioned on
    tORBEK_INDEX* index;     // points into the process-wide index buffer
    tORBEK_MAIN_HDR main_hdr;
    tORBEK_EVENT_HDR event_hdr;
    tORBEK_EVENT_BLOCK block_hdr;
    int64_t file_size;       // size of the file when last positioned
    int64_t pos;             // read position in the file (reads are positioned, pread)
    uint32_t buf_cap;        // bytes allocated in buf, less the spare one
    // Read-ahead window: frames are served from large aligned reads of the
    // file, allocated on the first frame read (listing handles never get one).
    uint8_t* win;            // CFS_WINDOW_SIZE bytes, or NULL
    int64_t win_pos;         // file offset of win[0]
    int64_t win_lent;        // window bytes below this offset were handed out
                             // (the caller may have changed them): read again
    uint32_t win_len;        // bytes of the file held in win
    // Set by the owner (NULL: never): while it reads 1 the reader goes on; once
    // it reads 0, long loops give up with CFS_CANCELLED.
    const std::atomic<uint8_t>* run_flag;
};

struct tCFS_FRAME {
    int32_t channel;  // video: channel digit minus '0'; other kinds: 0
    int32_t kind;     // CFS_FRAME_*
    int32_t length;   // payload bytes
    int32_t width;    // video only
    int32_t height;   // video only
    uint32_t index;   // index entry of the frame in its block
    int32_t time_ms;  // time of day in ms
    uint8_t* data;    // into the handle's buf or read-ahead window; valid until
                      // the next read on the handle or its close
};

struct tCFS_FRAME_REQ {
    uint32_t index;        // CFS_INDEX_SEQUENTIAL, or the entry to go to first
    int32_t channel_mask;  // 1 << selected channel; not looked at by the reader
    uint8_t want_gps;
    uint8_t want_audio;
    uint8_t want_se;
    uint8_t iframe_only;   // 1: skip every P-frame
};

// Process-wide index buffer shared by every handle: only one handle at a time
// may be positioned on a block.
extern tORBEK_INDEX* g_cfs_index;
extern uint32_t g_cfs_index_cap;  // capacity in entries

tCFS_HANDLE* cfs_load(const char* path);        // for playback
tCFS_HANDLE* cfs_load_event(const char* path);  // for listing
int cfs_set_event_file_pos(tCFS_HANDLE* h, uint32_t filepos);
int cfs_get_next_frame_local(tCFS_HANDLE* h, tCFS_FRAME* out, tCFS_FRAME_REQ* req);
// Where a reading of key frames starts so that each camera (0 .. cam_count-1)
// with a key frame at or before entry has its first one read there too: the
// earliest of the cameras' last key frames at or before entry; entry itself
// when none has one there. Looks at the positioned block's index only.
uint32_t cfs_key_frames_at_or_before(const tCFS_HANDLE* h, uint32_t entry);
void cfs_close(tCFS_HANDLE* h);
void cfs_free_index();
int cfs_isExsist_password(tCFS_HANDLE* h);

void* cfs_malloc(size_t size);
void* cfs_realloc(void* p, size_t size);  // allocates when p is NULL
void cfs_free(void* p);                   // ignores NULL
