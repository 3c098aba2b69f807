// SPDX-License-Identifier: GPL-3.0-or-later
#include "deployment.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace platform;

namespace {
// Checks how deployment settings are read from an ini file, overridden by environment variables
// and described without revealing the key. The environment belongs to the whole process and wins
// over the file, so the fixture clears the variables before and after each test. Each test gets
// its own temporary folder with an odrview subfolder, but no ini file until it writes one. The
// first two tests pass a path to the loader, while the last lets XDG_CONFIG_HOME lead to it.
class Deployment : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string ini = dir.path().toStdString() + "/odrview/deployment.ini";
    static constexpr const char* kVars[] = {"ODRVIEW_UPDATE_URL", "ODRVIEW_STATICMAP_URL",
                                            "ODRVIEW_STATICMAP_KEY", "ODRVIEW_TILE_URL", "XDG_CONFIG_HOME"};
    void SetUp() override {
        for (const char* v : kVars) unsetenv(v);
        std::filesystem::create_directories(dir.path().toStdString() + "/odrview");
    }
    void TearDown() override {
        for (const char* v : kVars) unsetenv(v);
    }
};
}  // namespace

TEST_F(Deployment, FileValuesAndEnvironmentOverrides) {
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // it is loaded.
    std::ofstream(ini) << "# deployment\n[server]\n"
                          "update_url = http://127.0.0.1:8080/BlackBox/\r\n"
                          "staticmap_url=\"https://maps.example/staticmap\"\n"
                          "; staticmap_key = commented\n"
                          "staticmap_key = s3cret\n"
                          "tile_url = 'https://tiles.example/{z}/{x}/{y}.png'\n"
                          "unknown = x\n"
                          "no equals sign\n";
    DeploymentSettings d = deployment_load(ini);
    EXPECT_EQ(d.update_url, "http://127.0.0.1:8080/BlackBox/");
    EXPECT_EQ(d.staticmap_url, "https://maps.example/staticmap");
    EXPECT_EQ(d.staticmap_key, "s3cret");
    EXPECT_EQ(d.tile_url, "https://tiles.example/{z}/{x}/{y}.png");

    setenv("ODRVIEW_UPDATE_URL", "http://127.0.0.1:9/BlackBox/", 1);
    setenv("ODRVIEW_STATICMAP_KEY", "", 1);  // set but empty: switches the key off
    d = deployment_load(ini);
    EXPECT_EQ(d.update_url, "http://127.0.0.1:9/BlackBox/");
    EXPECT_EQ(d.staticmap_key, "");
    // A variable that is not set leaves the file's value in place.
    EXPECT_EQ(d.tile_url, "https://tiles.example/{z}/{x}/{y}.png");
}

TEST_F(Deployment, NoFileMeansNoServicesAndTheKeyIsNeverDescribed) {
    DeploymentSettings d = deployment_load(dir.path().toStdString() + "/missing.ini");
    EXPECT_TRUE(d.update_url.empty() && d.staticmap_url.empty() && d.staticmap_key.empty() && d.tile_url.empty());
    setenv("ODRVIEW_STATICMAP_KEY", "TOPSECRETKEY", 1);
    setenv("ODRVIEW_TILE_URL", "https://t/{z}", 1);
    d = deployment_load(dir.path().toStdString() + "/missing.ini");
    std::string text = deployment_describe(d);
    EXPECT_EQ(text.find("TOPSECRETKEY"), std::string::npos) << text;
    // The description tells only that a key is present.
    EXPECT_NE(text.find("staticmap_key=set"), std::string::npos) << text;
    EXPECT_NE(text.find("https://t/{z}"), std::string::npos) << text;
}

TEST_F(Deployment, IniPathFollowsXdgConfigHome) {
    setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
    EXPECT_EQ(deployment_ini_path(), ini);
    std::ofstream(ini) << "update_url = http://u/BlackBox/\n";
    EXPECT_EQ(deployment_settings().update_url, "http://u/BlackBox/");
    // A relative path is not used, and the lookup falls back to .config in the home folder.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(deployment_ini_path(), std::string(getenv("HOME")) + "/.config/odrview/deployment.ini");
}
