// SPDX-License-Identifier: GPL-3.0-or-later
// Deployment settings: where the update server, the static-map service and the
// map tiles are. Nothing is built in; an empty value means "no such service"
// (the update check then fails at once, the map shows no tiles).
//
//   platform::DeploymentSettings d = platform::deployment_settings();
//   d.update_url      // whole base, path included: "http://host/BlackBox/"
//   d.staticmap_url, d.staticmap_key, d.tile_url
//
// Read from $XDG_CONFIG_HOME/odrview/deployment.ini (~/.config when unset):
//   update_url = http://updates.example/BlackBox/
//   staticmap_key = ...
// one "key = value" a line, '#' or ';' comments, [sections] ignored, optional
// quotes around the value. Each key is overridden by its environment variable
// when that is set (even to an empty value): ODRVIEW_UPDATE_URL,
// ODRVIEW_STATICMAP_URL, ODRVIEW_STATICMAP_KEY, ODRVIEW_TILE_URL.
// The map key is a secret: deployment_describe() never shows it.
// No Qt in here; safe to call from any thread.
#pragma once

#include <string>

namespace platform {

struct DeploymentSettings {
    std::string update_url;
    std::string staticmap_url;
    std::string staticmap_key;
    std::string tile_url;
};

std::string deployment_ini_path();
// Settings from the ini file at `ini_path` (missing file: all empty) with the
// environment overrides applied.
DeploymentSettings deployment_load(const std::string& ini_path);
DeploymentSettings deployment_settings();  // deployment_load(deployment_ini_path())

// One line for logs: URLs as they are, the key only as "set" or "not set".
std::string deployment_describe(const DeploymentSettings& d);

}  // namespace platform
