// SPDX-License-Identifier: GPL-3.0-or-later
// On-disk records of the .odr recording container. Every integer is
// little-endian; offsets stored in the records are absolute file offsets.
// Fields named rsv_* are carried for their size only.
#pragma once

#include <cstddef>
#include <cstdint>

// Four-character magics and tags, compared as little-endian u32 values
// (so "ORB1" is stored as the bytes '1' 'B' 'R' 'O').
constexpr uint32_t ORBEK_MAIN_MAGIC = 0x4F524231;   // ORB1
constexpr uint32_t ORBEK_BLOCK_MAGIC = 0x4F454231;  // OEB1
constexpr uint32_t ORBEK_TAG_OEV1 = 0x4F455631;     // standard
constexpr uint32_t ORBEK_TAG_OEV2 = 0x4F455632;     // OEM "QW"
constexpr uint32_t ORBEK_TAG_OEV3 = 0x4F455633;     // OEM "BRASKOVIN"
constexpr uint32_t ORBEK_TAG_OEV4 = 0x4F455634;     // OEM "FENDARO"

constexpr uint32_t ORBEK_MAIN_HDR_SIZE = 512;
constexpr uint32_t ORBEK_EVENT_HDR_SIZE = 1024;
constexpr uint32_t ORBEK_BLOCK_HDR_SIZE = 512;
constexpr uint32_t ORBEK_INDEX_SIZE = 12;
constexpr uint32_t ORBEK_FRAME_HDR_SIZE = 28;
constexpr uint32_t ORBEK_MAX_EVENTS = 50;

// File layout: main header at 0, event header at 512, then per event a block
// header at the event's filepos, the block's frames right behind it and the
// block's index at index_offset.
constexpr uint32_t ORBEK_EVENT_HDR_OFFSET = 512;

#pragma pack(push, 1)

struct tORBEK_TIME {
    uint16_t year;
    uint16_t month;
    uint16_t wday;  // day of the week
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
};

struct tORBEK_MAIN_HDR {
    uint32_t magic;  // ORBEK_MAIN_MAGIC
    uint32_t rsv0;
    uint32_t cam_count;  // 2: channels 0 and 1
    uint32_t rsv1[5];
    char user_id[80];   // NUL-terminated
    char password[80];  // NUL-terminated, empty: no password
    uint8_t rsv2[3][40];
    uint32_t rsv3;
    uint32_t rsv4[48];
    uint32_t hdr_size;  // 512
};

// One event: a u32 whose bits 0-3 are the event code and bits 4-31 the file
// offset of the event's block (the word shifted right by 4).
struct EVENT {
    uint32_t type : 4;
    uint32_t filepos : 28;
    tORBEK_TIME time;  // start of the event
};

struct tORBEK_EVENT_HDR {
    uint32_t tag;    // ORBEK_TAG_OEV1..4
    uint32_t count;  // events in use
    EVENT events[ORBEK_MAX_EVENTS];
    uint32_t rsv[4];
};

struct tORBEK_EVENT_BLOCK {
    uint32_t magic;        // ORBEK_BLOCK_MAGIC
    uint32_t frame_count;  // frames of the block = index entries
    uint32_t rsv0[16];
    uint32_t rsv1[16];
    uint32_t rsv2[3];
    tORBEK_TIME rsv_time0;
    tORBEK_TIME rsv_time1;
    uint32_t rsv3;
    uint32_t index_offset;  // 0: the block carries no index
    uint32_t rsv4[6];
    uint8_t rsv5[32];
    uint32_t rsv6;
    uint8_t rsv7[36];
    uint32_t rsv8[56];
    uint32_t hdr_size;  // 512
};

struct tORBEK_INDEX {
    uint8_t rsv0;
    char channel;  // video: '0'..'3'
    char type[2];  // "VI", "VP" (any second char but 'I'), "AD", "GP", "SE"
    uint32_t rsv1;
    uint32_t offset;  // file offset of the frame's tORBEK_FRAME_HDR
};

struct tORBEK_FRAME_HDR {
    uint32_t rsv0;
    // bits 0-21 payload length, 22 flag, 23-31 unused, 32-39 an 8-bit value,
    // 40-51 picture width, 52-63 picture height
    uint64_t info;
    uint64_t rsv1;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
};

#pragma pack(pop)

static_assert(sizeof(tORBEK_TIME) == 16);
static_assert(sizeof(tORBEK_MAIN_HDR) == 512);
static_assert(offsetof(tORBEK_MAIN_HDR, user_id) == 32);
static_assert(offsetof(tORBEK_MAIN_HDR, password) == 112);
static_assert(offsetof(tORBEK_MAIN_HDR, hdr_size) == 508);
static_assert(sizeof(EVENT) == 20);
static_assert(sizeof(tORBEK_EVENT_HDR) == 1024);
static_assert(offsetof(tORBEK_EVENT_HDR, events) == 8);
static_assert(sizeof(tORBEK_EVENT_BLOCK) == 512);
static_assert(offsetof(tORBEK_EVENT_BLOCK, index_offset) == 184);
static_assert(offsetof(tORBEK_EVENT_BLOCK, hdr_size) == 508);
static_assert(sizeof(tORBEK_INDEX) == 12);
static_assert(sizeof(tORBEK_FRAME_HDR) == 28);
static_assert(offsetof(tORBEK_FRAME_HDR, hour) == 20);

// Pieces of tORBEK_FRAME_HDR::info.
constexpr uint32_t ORBEK_INFO_LEN_MASK = 0x3FFFFF;
inline uint32_t orbek_info_length(uint64_t info) { return (uint32_t)(info & ORBEK_INFO_LEN_MASK); }
inline int32_t orbek_info_width(uint64_t info) { return (int32_t)((info >> 40) & 0xFFF); }
inline int32_t orbek_info_height(uint64_t info) { return (int32_t)((info >> 52) & 0xFFF); }
inline uint64_t orbek_make_info(uint32_t length, uint32_t width, uint32_t height, uint8_t value8 = 0) {
    return (uint64_t)(length & ORBEK_INFO_LEN_MASK) | ((uint64_t)value8 << 32) |
           ((uint64_t)(width & 0xFFF) << 40) | ((uint64_t)(height & 0xFFF) << 52);
}
