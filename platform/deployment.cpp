// SPDX-License-Identifier: GPL-3.0-or-later
#include "deployment.h"

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

// Builds the deployment settings in layers: empty strings first, then the lines of the ini file,
// then the environment, so that a later layer replaces an earlier one. One function picks the
// path, another parses that file, and a third renders the result for logs. Nothing is cached, so
// each load reads the file and the environment again.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void override_from_env(const char* var, std::string* value) {
    if (const char* v = std::getenv(var)) *value = v;
}

}  // namespace

std::string deployment_ini_path() {
    std::string base;
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME; with neither usable, the path
    // is relative to the current folder.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = ".config";
    return base + "/odrview/deployment.ini";
}

DeploymentSettings deployment_load(const std::string& ini_path) {
    DeploymentSettings d;
    std::ifstream in(ini_path);
    std::string line;
    while (in && std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // The size test stops a lone quote from counting as both ends. Quotes come off after
        // trimming, so blanks inside them survive.
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                  (value.front() == '\'' && value.back() == '\'')))
            value = value.substr(1, value.size() - 2);
        // Unknown keys are ignored, and a repeated key keeps its last value.
        if (key == "update_url") d.update_url = value;
        else if (key == "staticmap_url") d.staticmap_url = value;
        else if (key == "staticmap_key") d.staticmap_key = value;
        else if (key == "tile_url") d.tile_url = value;
    }
    override_from_env("ODRVIEW_UPDATE_URL", &d.update_url);
    override_from_env("ODRVIEW_STATICMAP_URL", &d.staticmap_url);
    override_from_env("ODRVIEW_STATICMAP_KEY", &d.staticmap_key);
    override_from_env("ODRVIEW_TILE_URL", &d.tile_url);
    return d;
}

DeploymentSettings deployment_settings() { return deployment_load(deployment_ini_path()); }

std::string deployment_describe(const DeploymentSettings& d) {
    return "update_url=" + (d.update_url.empty() ? std::string("(none)") : d.update_url) +
           " staticmap_url=" + (d.staticmap_url.empty() ? std::string("(none)") : d.staticmap_url) +
           " staticmap_key=" + (d.staticmap_key.empty() ? "not set" : "set") +
           " tile_url=" + (d.tile_url.empty() ? std::string("(none)") : d.tile_url);
}

}  // namespace platform
