// SPDX-License-Identifier: GPL-3.0-or-later
// The GPS fix record carried as the payload of a GPS frame: 360 bytes,
// little-endian, natural alignment, as the camera's firmware fills it.
#pragma once

#include <cstddef>
#include <cstdint>

struct nmeaTIME {
    int32_t year;  // years since 1900
    int32_t mon;   // months since January, 0..11
    int32_t day;   // 1..31
    int32_t hour;
    int32_t min;
    int32_t sec;
    int32_t hsec;  // hundredths
};

struct nmeaSATELLITE {
    int32_t id;  // PRN
    int32_t in_use;
    int32_t elv;      // degrees, at most 90
    int32_t azimuth;  // degrees from true north
    int32_t sig;      // dB
};

constexpr int NMEA_MAXSAT = 12;

struct nmeaSATINFO {
    int32_t inuse;
    int32_t inview;
    nmeaSATELLITE sat[NMEA_MAXSAT];
};

// smask bits
constexpr int32_t GPGGA = 1;
constexpr int32_t GPGSA = 2;
constexpr int32_t GPGSV = 4;
constexpr int32_t GPRMC = 8;
constexpr int32_t GPVTG = 16;

struct nmeaINFO {
    int32_t smask;
    nmeaTIME utc;
    int32_t sig;  // 0 invalid, 1 fix, 2 differential, 3 sensitive
    int32_t fix;  // 1 none, 2 2D, 3 3D
    double PDOP;
    double HDOP;
    double VDOP;
    double lat;  // NMEA ddmm.mmmm, south negative
    double lon;  // NMEA dddmm.mmmm, west negative
    double elv;
    double speed;  // km/h
    double direction;
    double declination;
    nmeaSATINFO satinfo;
};

static_assert(sizeof(nmeaTIME) == 28);
static_assert(sizeof(nmeaSATELLITE) == 20);
static_assert(sizeof(nmeaSATINFO) == 248);
static_assert(offsetof(nmeaINFO, utc) == 4);
static_assert(offsetof(nmeaINFO, sig) == 32);
static_assert(offsetof(nmeaINFO, PDOP) == 40);
static_assert(offsetof(nmeaINFO, lat) == 64);
static_assert(offsetof(nmeaINFO, lon) == 72);
static_assert(offsetof(nmeaINFO, declination) == 104);
static_assert(offsetof(nmeaINFO, satinfo) == 112);
static_assert(offsetof(nmeaINFO, satinfo.sat) == 120);
static_assert(sizeof(nmeaINFO) == 360);
