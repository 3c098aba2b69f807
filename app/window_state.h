// The main window's own state (main thread only): the row opened last and the
// ID and password accepted last for a protected recording, kept in memory only
// and forgotten at every list scan.
#pragma once

#include <cstdint>
#include <string>

extern int32_t g_lastSelectedRow;       // row opened last, -1 none
extern std::string g_acceptedID;        // ID of the last accepted password entry
extern std::string g_acceptedPassword;  // its password

void window_clear_accepted();
bool window_accepted_equal(const char* id, const char* pw);
