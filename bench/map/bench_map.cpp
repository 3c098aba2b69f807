// SPDX-License-Identifier: GPL-3.0-or-later
// Map memory benchmark (run under a display, e.g. xvfb-run -a -s "-screen 0 1280x1024x24"):
// the map is switched on, tiles come from a local server on 127.0.0.1, and the
// window opens the next or the previous row every 250 ms while it plays, for a
// minute (or the seconds given as the first argument). Prints the resident
// memory of this process after a warm-up and at the end; the goal is a growth
// of at most 50 MB.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "MapController.h"
#include "ViewController.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "frame_callback.h"
#include "odrgen.h"
#include "glformat.h"
#include "volumes.h"

namespace fs = std::filesystem;

namespace {

bool waitFor(const std::function<bool()>& pred, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

double rssMb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

std::atomic<int> g_fixes{0};
void countingNotify(PLAYER_CTX* ctx, tCFS_FRAME* f, int32_t pos, int32_t total)
{
    if (f && pos >= 0 && f->kind == CFS_FRAME_GPS) ++g_fixes;
    notify_pb_frame(ctx, f, pos, total);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::string base = (fs::temp_directory_path() / "odrview-bench-map").string();
    fs::remove_all(base);
    fs::create_directories(base + "/home");
    fs::create_directories(base + "/card/config");
    fs::create_directories(base + "/card/data");
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/home/.config").c_str(), 1);
    // Chromium refuses to run as root with its sandbox; only this harness
    // (never the viewer) turns it off, and only for root.
    if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);

    std::string err;
    for (int i = 0; i < 8; ++i) {
        odrgen::RecordingSpec r;
        r.cam_count = 1;
        r.width = 320;
        r.height = 240;
        r.fps = 10;
        r.gop = 10;
        odrgen::EventSpec e;
        e.start = odrgen::make_time(2024, 1, 1, 10, i, 0);
        e.seconds = 3;
        r.events = {e};
        r.lat0 += 0.01 * i;  // a new place (new tiles) every row
        if (!odrgen::write_recording(base + "/card/data/R" + std::to_string(i) + ".odr", r, nullptr, &err)) {
            std::fprintf(stderr, "recording: %s\n", err.c_str());
            return 1;
        }
    }

    platform::gl_prepare_application();
    QApplication app(argc, argv);

    // Tiles: one PNG for every request.
    QByteArray png;
    {
        QImage img(256, 256, QImage::Format_RGB32);
        img.fill(QColor(200, 220, 200));
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
    }
    QTcpServer tiles;
    tiles.listen(QHostAddress::LocalHost, 0);
    int tileRequests = 0;
    QObject::connect(&tiles, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = tiles.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                if (!s->peek(8192).contains("\r\n\r\n")) return;
                s->readAll();
                ++tileRequests;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(png.size()) +
                         "\r\nConnection: close\r\n\r\n" + png);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    const std::string tileUrl = "http://127.0.0.1:" + std::to_string(tiles.serverPort()) + "/{z}/{x}/{y}.png";
    setenv("ODRVIEW_TILE_URL", tileUrl.c_str(), 1);

    platform::Volume v;
    v.path = base + "/card";
    v.name = "CARD";
    v.removable = true;
    platform::volumes_set_fake({v});
    CFS_READ_set_notify(countingNotify);

    double start = 0, end = 0, peak = 0;
    int opened = 0;
    {
        ViewController vc;
        vc.show();
        waitFor([&] { return vc.ArrayController->count() == 8 && player_ctx_status(&g_player_ctx) != PB_LOAD; }, 20000);
        vc.Push_MapOnOff();
        vc.Push_Button_Play();
        // Warm-up: the first rows, pages and tiles.
        QElapsedTimer t;
        t.start();
        auto run = [&](int ms) {
            while (t.elapsed() < ms) {
                waitFor([] { return false; }, 250);
                (opened % 3 == 2) ? vc.PlayerREW() : vc.PlayerFFW();
                ++opened;
                peak = std::max(peak, rssMb());
            }
        };
        run(5000);
        start = rssMb();
        t.restart();
        run(seconds * 1000);
        end = rssMb();
        player_ctx_set_status(&g_player_ctx, PB_PAUSE);
        destroy_READ_Thread(&g_player_ctx);
    }
    std::printf("map_rows_opened %d (fixes %d, tile requests %d, %d s)\n", opened, g_fixes.load(), tileRequests,
                seconds);
    std::printf("map_rss_after_warmup_mb %.1f\n", start);
    std::printf("map_rss_end_mb %.1f (peak %.1f)\n", end, peak);
    std::printf("map_rss_growth_mb %.1f (goal: at most 50)\n", end - start);
    fs::remove_all(base);
    return end - start <= 50.0 ? 0 : 2;
}
