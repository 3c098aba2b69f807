// SPDX-License-Identifier: GPL-3.0-or-later
// Update checks off the main thread.
//
//   odr_update::CheckRequest req;
//   req.folder = docs;                       // download folder of the context
//   req.firmware = true; req.model = tag; req.compare_version = "1.0.0.0";
//   req.fw = g_FIRMWARE_VERSION;             // in: model tag; out: the server's firmware
//   req.viewer = true; req.viewer_current = g_VIEWER_VERSION[0].version;
//   odr_update::check_async(this, std::move(req), [this](odr_update::CheckResult& r) {
//       odr_update::apply_to_records(r);     // g_FIRMWARE_VERSION, g_VIEWER_VERSION[1]
//       ... r.firmware, r.viewer: the engine's results ...
//   });
//
// check_async returns at once. A worker thread makes the engine's own calls
// (FWDL_init, FWDL_find_update_from_server, FWDL_find_viewer_update_from_server)
// on copies of the records; `done` then runs on the main thread with the result.
// When `owner` is destroyed first, the check is cancelled (it ends within
// 200 ms) and its result dropped. Quitting the application (aboutToQuit, or the
// application object going away) cancels every check under way and waits for
// their threads, which end within 200 ms.
// Call on the main thread only.
#pragma once

#include "fwdl.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QObject;

namespace odr_update {

struct ContextRelease {
    void operator()(FWDL_CTX* ctx) const { FWDL_deinit(ctx); }
};
using ContextPtr = std::unique_ptr<FWDL_CTX, ContextRelease>;

struct CheckRequest {
    std::string folder;            // download folder handed to FWDL_init
    // The folder the user opened that holds `folder` (the card for its
    // update folder): the folder is opened from it without leaving it
    // (FWDL_init_within). Empty: the folder is opened as it is.
    std::string root;
    bool read_local = false;       // FWDL_init reads the viewer's record of its last download
    bool firmware = false;         // ask for firmware with the one-row model table below
    std::string model;             // the table row's model tag
    std::string compare_version;   // the table row's version
    FIRMWARE_VERSION fw{};         // record the firmware check fills (start from the shared one)
    bool viewer = false;           // ask for the viewer
    std::string viewer_current;    // the running viewer's version
    VIEWER_VERSION viewer_rec{};   // record the viewer check fills (start from the shared one)
    bool keep_context = false;     // hand the context to the result (to start a download)
};

struct CheckResult {
    bool firmware_asked = false;
    bool viewer_asked = false;
    int init = 0;                  // FWDL_init's result
    int firmware = -1;             // FWDL_find_update_from_server's result; -1 when not asked
    int viewer = -1;               // FWDL_find_viewer_update_from_server's result; -1 when not asked
    // A thread the checks needed (their own, or a name lookup's) could not
    // be started: every check asked for failed.
    bool no_thread = false;
    // http_get's result of each check's list fetch when it failed, else 0.
    int firmware_fetch_error = 0;
    int viewer_fetch_error = 0;
    FIRMWARE_VERSION fw{};
    VIEWER_VERSION viewer_rec{};
    ContextPtr ctx;                // only with keep_context; released with the result
};

using CheckDone = std::function<void(CheckResult&)>;

// Why a check that was asked for ended without the server's answer: the
// localization key of the text that says so, or nullptr when the server
// answered (newer, the same, or for the viewer an older version) or the
// check was not asked for. `firmware` picks the firmware check, else the
// viewer's. A failed list fetch tells apart a server that could not be
// reached, one that answered with an error status and one whose answer could
// not be read (fetch_failure_key); a check with no server set says so
// ("VERSION_CHECK_NO_SERVER"). Any thread.
const char* check_failure_key(const CheckResult& result, bool firmware);
// The text of check_failure_key() (the error status filled in), or an empty
// string when the check did not fail. Main thread.
QString check_failure_text(const CheckResult& result, bool firmware);

// Why a fetch failed, from http_get's result (non-zero): the key of the
// text that says so: the server not reached ("VERSION_CHECK_FAILED"), reached
// and not a byte of an answer ("VERSION_CHECK_NO_ANSWER"), an error status,
// an answer that could not be read, and for downloads a file that does not
// match its checksum or a folder that took no more.
const char* fetch_failure_key(int http_result);
// The localized text of a failure key; for "VERSION_CHECK_HTTP_STATUS" with
// the status that http_result (minus the status) gives, for
// "VERSION_CHECK_NO_SERVER" with deployment_file_shown(). Main thread.
QString failure_text(const char* key, int http_result);
// The deployment settings file where an update server is set, as shown to
// the user: "~/.config/odrview/deployment.ini" under the home folder.
QString deployment_file_shown();

void check_async(QObject* owner, CheckRequest request, CheckDone done);

// Copies what the checks filled into the shared records: the firmware record
// into g_FIRMWARE_VERSION when firmware was asked and the check did not fail
// (a failed one leaves the model and version for the next), the viewer record into
// g_VIEWER_VERSION[1] when the viewer was asked. Main thread.
void apply_to_records(const CheckResult& result);

// Checks started and not yet delivered or dropped.
int checks_pending();

// Cancels every check under way and waits for its thread; their results are
// dropped. Runs by itself when the application quits.
void cancel_all_checks();

// The start-up check of the main window: the firmware check against the
// card's version (skipped for the model "UNKNOWN"), then the viewer check
// against the running version; no viewer check when the bundle has no
// version. A failed firmware check changes no record (the model stays for
// the next check); the update popup tells why each check failed
// (startup_check_failure_text).
// Performs the segue "toUpdatePopup" with `owner` as sender when the server
// offers newer firmware or a newer viewer. `model` and `sw_version` are the
// card's (sw_version may be empty: it then compares as 0.0.0.0).
void firmware_version_check(QObject* owner, const std::string& model, const std::string& sw_version);
// check_failure_text() of the last start-up check's firmware or viewer check,
// for the update popup's lines. Main thread.
QString startup_check_failure_text(bool firmware);

// The settings window's Version tab check: Documents as the context's folder,
// no local list; the firmware against "1.0.0.0" (any server firmware above it
// counts as newer) unless g_FIRMWARE_VERSION's model is "UNKNOWN" (then
// firmware_asked is false and the firmware line stays as it was), and the
// viewer against g_VIEWER_VERSION[0]. g_FIRMWARE_VERSION and g_VIEWER_VERSION[1]
// are updated before `done` runs on the main thread; nothing runs when
// `owner` is gone by then.
void version_tab_check(QObject* owner, CheckDone done);

}  // namespace odr_update
