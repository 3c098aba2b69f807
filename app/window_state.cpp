#include "window_state.h"

int32_t g_lastSelectedRow = -1;
std::string g_acceptedID;
std::string g_acceptedPassword;

void window_clear_accepted()
{
    g_acceptedID.clear();
    g_acceptedPassword.clear();
}

bool window_accepted_equal(const char* id, const char* pw)
{
    return g_acceptedID == id && g_acceptedPassword == pw;
}
