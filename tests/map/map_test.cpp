// SPDX-License-Identifier: GPL-3.0-or-later
// The map beside the video: the real web view under Xvfb, recordings with GPS
// fixes from odrgen, and local HTTP servers on 127.0.0.1 for the static map
// image and for the map tiles.
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "CustomWebView.h"
#include "MapController.h"
#include "ViewController.h"
#include "bundle.h"
#include "cfs_read.h"
#include "player_ctx.h"
#include "nmea.h"
#include "app_text.h"
#include "openGLView.h"
#include "webengine.h"
#include "window_fixture.h"
#include "accessible_names.h"

using namespace apptest;

namespace {
std::string timeText()
{
    char buf[64] = {0};
    player_ctx_get_time_text(&g_player_ctx, buf, sizeof(buf));
    return buf;
}
}  // namespace

namespace {

constexpr double kLat0 = 37.566657, kLon0 = 126.9785728;

// A small HTTP/1.1 server on 127.0.0.1 that records each request's target and
// User-Agent and answers every GET with a solid-colour PNG.
class LocalHttp : public QObject {
public:
    struct Request {
        QByteArray target;
        QByteArray userAgent;
    };
    explicit LocalHttp(QColor colour, QSize size = QSize(256, 256))
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        QBuffer buf(&m_png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                auto data = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, data] {
                    data->append(s->readAll());
                    if (!data->contains("\r\n\r\n")) return;
                    answer(s, *data);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    std::vector<Request> requests;

private:
    void answer(QTcpSocket* s, const QByteArray& head)
    {
        Request r;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.target = first.value(1);
        for (const QByteArray& l : lines)
            if (l.toLower().startsWith("user-agent:")) r.userAgent = l.mid(11).trimmed();
        // The browser asks each host for its icon as well; only the rest counts.
        if (r.target != "/favicon.ico") requests.push_back(r);
        QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                           QByteArray::number(m_png.size()) + "\r\nConnection: close\r\n\r\n" + m_png;
        s->write(reply);
        s->disconnectFromHost();
    }
    QTcpServer m_server;
    QByteArray m_png;
};

// Takes the addresses the viewer hands to the desktop's browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// A port on 127.0.0.1 that refuses connections: tiles "without network".
quint16 refusedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    quint16 p = s.serverPort();
    s.close();
    return p;
}

// Runs a script in the page and waits for its result.
QVariant js(CustomWebView* view, const QString& code)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    view->page()->runJavaScript(code, [result](const QVariant& v) { *result = {true, v}; });
    waitFor([&] { return result->first; });
    return result->second;
}

// The outcomes of the map page's loads from its creation on. The window's
// empty page (loaded when it first appears) may finish, or be stopped, after
// the map was switched on: its loadFinished is no news of the map page.
class MapPageLoads {
public:
    explicit MapPageLoads(CustomWebView* view)
    {
        QObject::connect(view->page(), &QWebEnginePage::loadingChanged, &m_guard,
                         [this](const QWebEngineLoadingInfo& info) {
                             if (info.url().path().endsWith(QStringLiteral("/GoogleMap.html")) &&
                                 info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                                 outcomes.push_back(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
                         });
    }
    // Waits for the first load to end; true when it succeeded.
    bool waitSucceeded()
    {
        waitFor([&] { return !outcomes.empty(); });
        return !outcomes.empty() && outcomes.front();
    }
    std::vector<bool> outcomes;

private:
    QObject m_guard;
};

// Standard output and standard error of this process go to a file while it lives.
class CaptureOutput {
public:
    CaptureOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_path = tempDir("capture") + "/out.txt";
        m_out = dup(1);
        m_err = dup(2);
        FILE* f = std::fopen(m_path.c_str(), "w");
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    std::string finish()
    {
        if (m_out >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(m_out, 1);
            dup2(m_err, 2);
            close(m_out);
            close(m_err);
            m_out = m_err = -1;
        }
        std::ifstream in(m_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ~CaptureOutput() { finish(); }

private:
    std::string m_path;
    int m_out = -1, m_err = -1;
};

// The position on the generated road t_ms after the start (as odrgen drives it).
std::pair<double, double> roadAt(double t_ms)
{
    const double pi = 3.141592653589793;
    const double dist = 50.0 / 3.6 * t_ms / 1000.0;
    const double h = 45.0 * pi / 180.0;
    return {kLat0 + dist * std::cos(h) / 111320.0, kLon0 + dist * std::sin(h) / (111320.0 * std::cos(kLat0 * pi / 180.0))};
}

// Screenshots for a person to look at, when ODR_MAP_SHOT_DIR names a folder.
void saveShot(QWidget* w, const char* name)
{
    if (const char* dir = std::getenv("ODR_MAP_SHOT_DIR"))
        w->grab().save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name));
}

nmeaINFO fixAt(double nmeaLat, double nmeaLon)
{
    nmeaINFO f{};
    f.sig = 1;
    f.fix = 3;
    f.lat = nmeaLat;
    f.lon = nmeaLon;
    return f;
}

class MapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No test reaches any server but its own: the default tiles go to a
        // port that refuses, and no static map service is set.
        tileUrl = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(refusedPort()).toStdString();
        setenv("ODRVIEW_TILE_URL", tileUrl.c_str(), 1);
        setenv("ODRVIEW_STATICMAP_URL", "", 1);
        setenv("ODRVIEW_STATICMAP_KEY", "", 1);
    }
    void TearDown() override
    {
        if (vc) closeWindow(vc);
        alerts().informative.clear();
    }

    // A card with one recording of 3 s (GPS fix every second), window opened and settled.
    void openWithCard(const std::string& name)
    {
        std::string root = tempDir(name);
        makeCardLayout(root);
        odrgen::RecordingSpec r = solidSpec(1, 10, 5, 3);
        std::string err;
        ASSERT_TRUE(odrgen::write_recording(root + "/data/REC_0.odr", r, nullptr, &err)) << err;
        useRemovableCard(root);
        vc = openWindow();
        ASSERT_TRUE(waitFor([&] { return vc->ArrayController->count() == 1 && idle(vc.get()); }));
    }

    // Switches the map on and waits for its page.
    void mapOn()
    {
        MapPageLoads loaded(vc->webView);
        QTest::mouseClick(vc->mapOnOffButton, Qt::LeftButton);
        ASSERT_TRUE(loaded.waitSucceeded());
        ASSERT_EQ(js(vc->webView, "typeof submitLocation").toString(), "function");
    }

    std::pair<double, double> marker()
    {
        QVariantList p = js(vc->webView, "[marker.getLatLng().lat, marker.getLatLng().lng]").toList();
        if (p.size() != 2) return {NAN, NAN};
        return {p[0].toDouble(), p[1].toDouble()};
    }

    std::string tileUrl;
    std::unique_ptr<ViewController> vc;
};

}  // namespace

TEST(MapConversion, NmeaToDegree)
{
    struct Case {
        double nmea, degrees, tolerance;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0},
        {3733.99942, 37.566657, 5e-7},
        {-3733.99942, -37.566657, 5e-7},
        {12658.71437, 126.9785728, 5e-8},
        {-12658.71437, -126.9785728, 5e-8},
        {-30.0, -0.5, 1e-12},   // less than a degree south: the minutes keep the sign
        {9000.0, 90.0, 1e-12},
    };
    for (const Case& c : cases) EXPECT_NEAR(nmea_to_degree(c.nmea), c.degrees, c.tolerance) << c.nmea;
    // A damaged fix has no position (and no undefined conversion).
    for (double bad : {1e300, -1e300, static_cast<double>(NAN), static_cast<double>(INFINITY)})
        EXPECT_TRUE(std::isnan(nmea_to_degree(bad))) << bad;
}

TEST(MapConversion, StaticMapRequestIsByteExact)
{
    const double here[2] = {37.566657, 126.9785728};
    EXPECT_EQ(staticmap_request("https://maps.example/maps/api/staticmap?", here, 17, QSizeF(300.7, 200.2), "K-1"),
              "https://maps.example/maps/api/staticmap?center=37.566657,126.978573&zoom=17&size=300x200"
              "&maptype=roadmap&markers=color:red%7Clabel:S%7C37.566657,+126.978573&key=K-1");
    const double south[2] = {-33.8688, -151.2093};
    EXPECT_EQ(staticmap_request("https://m/s?", south, 1, QSizeF(0.9, 10.0), ""),
              "https://m/s?center=-33.868800,-151.209300&zoom=1&size=0x10"
              "&maptype=roadmap&markers=color:red%7Clabel:S%7C-33.868800,+-151.209300&key=");
    EXPECT_EQ(staticmap_request("", here, 17, QSizeF(300, 200), "K"), "");
}

TEST_F(MapTest, StartShowsOnlyTheGuideAndTheButtonOnAnEmptyPage)
{
    useNoVolumes();
    vc = openWindow();
    MapController* m = vc->map;
    EXPECT_EQ(m->mapView_Zoom_level, 17);
    EXPECT_EQ(m->showGPS, 0);
    EXPECT_TRUE(vc->mapGuideText->isVisible());
    EXPECT_TRUE(vc->mapOnOffButton->isVisible());
    EXPECT_FALSE(vc->mapOffText->isVisible());
    EXPECT_FALSE(vc->mapGuideText->text().isEmpty());
    // The empty page has no script function; its load resets the position.
    ASSERT_TRUE(waitFor([&] { return m->mapLocation[0] == 1.0; }));
    EXPECT_EQ(m->mapLocation[1], 1.0);
    EXPECT_EQ(js(vc->webView, "typeof submitLocation").toString(), "undefined");
    saveShot(vc.get(), "window_start.png");

    // Zoom buttons and positions do nothing while the map is off.
    QSignalSpy loads(vc->webView, &QWebEngineView::loadStarted);
    QSignalSpy positions(m, &MapController::locationSent);
    QTest::mouseClick(m->zoomInButton, Qt::LeftButton);
    QTest::mouseClick(m->zoomOutButton, Qt::LeftButton);
    const nmeaINFO fix = fixAt(3733.99942, 12658.71437);
    vc->GPSUpdate(&fix);
    QTest::qWait(200);
    EXPECT_EQ(m->mapView_Zoom_level, 17);
    EXPECT_EQ(loads.count(), 0);
    EXPECT_EQ(positions.count(), 0);
    EXPECT_EQ(m->mapLocation[0], 1.0);

    // The status text: waiting switches positions on and sends (0, 0); off sends nothing.
    m->showMAP(true);
    EXPECT_TRUE(vc->mapOffText->isVisible());
    EXPECT_EQ(vc->mapOffText->text(), platform::localized("MAP_WAIT_DATA"));
    EXPECT_EQ(m->showGPS, 1);
    ASSERT_EQ(positions.count(), 1);
    EXPECT_EQ(m->mapLocation[0], 0.0);
    vc->GPSUpdate(&fix);  // a fix hides the status text
    EXPECT_FALSE(vc->mapOffText->isVisible());
    m->showMAP(false);
    EXPECT_TRUE(vc->mapOffText->isVisible());
    EXPECT_EQ(vc->mapOffText->text(), platform::localized("MAP_DISABLED"));
    EXPECT_EQ(m->showGPS, 0);
    EXPECT_EQ(positions.count(), 2);
}

TEST_F(MapTest, MapTextsFitInEnglishAndKorean)
{
    useNoVolumes();
    for (const char* locale : {"en_US", "ko_KR"}) {
        platform::bundle_set_locale(QString::fromUtf8(locale));
        vc = openWindow();
        MapController* m = vc->map;
        EXPECT_FALSE(m->mapGuideText->text().isEmpty()) << locale;
        for (QPushButton* b : {m->mapOnOffButton, m->zoomInButton, m->zoomOutButton}) {
            EXPECT_FALSE(b->toolTip().isEmpty()) << locale;
            EXPECT_FALSE(b->accessibleName().isEmpty()) << locale;
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << locale;
        }
        EXPECT_FALSE(vc->webView->accessibleName().isEmpty()) << locale;
        const auto faults = a11y_test::names_hiding_texts(m->mapOnOffButton->window());
        EXPECT_TRUE(faults.empty()) << locale << ::testing::PrintToString(faults);
        // The guide text is shown whole within the map area.
        QLabel* guide = m->mapGuideText;
        EXPECT_GE(guide->height(), guide->heightForWidth(guide->width())) << locale;
        EXPECT_LE(guide->width(), vc->webView->width()) << locale;
        saveShot(vc.get(), (std::string("window_start_") + locale + ".png").c_str());
        closeWindow(vc);
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));
}

TEST_F(MapTest, SwitchingOnSendsZeroOnceThenFixesMoveTheMarker)
{
    openWithCard("gps");
    QSignalSpy positions(vc->map, &MapController::locationSent);
    MapPageLoads loaded(vc->webView);
    QTest::mouseClick(vc->mapOnOffButton, Qt::LeftButton);
    ASSERT_EQ(positions.count(), 1);
    EXPECT_EQ(positions[0].at(0).toDouble(), 0.0);
    EXPECT_EQ(positions[0].at(1).toDouble(), 0.0);
    EXPECT_FALSE(vc->mapGuideText->isVisible());
    EXPECT_FALSE(vc->mapOnOffButton->isVisible());
    EXPECT_FALSE(vc->mapOffText->isVisible());
    EXPECT_EQ(vc->map->showGPS, 1);

    // The page loads (tiles refused: no network) with its attribution.
    ASSERT_TRUE(loaded.waitSucceeded());
    EXPECT_TRUE(vc->webView->url().path().endsWith("/GoogleMap.html")) << vc->webView->url().toString().toStdString();
    // The window hears of the load through the view, after the page.
    EXPECT_TRUE(waitFor([&] { return vc->map->mapLocation[0] == 1.0 && vc->map->mapLocation[1] == 1.0; }));
    EXPECT_EQ(js(vc->webView, "typeof submitLocation").toString(), "function");
    EXPECT_TRUE(js(vc->webView, "document.querySelector('.leaflet-control-attribution').textContent")
                    .toString()
                    .contains("OpenStreetMap"));

    // Playing: every fix of the recording moves the marker and centres the map.
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([&] { return positions.count() >= 3; }));
    vc->Push_Button_Pause();
    ASSERT_TRUE(waitFor([&] { return idle(vc.get()); }));
    QTest::qWait(200);
    saveShot(vc.get(), "window_map_offline.png");
    for (int i = 1; i < positions.count(); ++i) {
        const double lat = positions[i].at(0).toDouble(), lon = positions[i].at(1).toDouble();
        bool onRoad = false;
        for (int t = 0; t <= 3000; t += 1000) {
            auto p = roadAt(t);
            onRoad = onRoad || (std::fabs(lat - p.first) < 1e-6 && std::fabs(lon - p.second) < 1e-6);
        }
        EXPECT_TRUE(onRoad) << "fix " << i << ": " << lat << ", " << lon;
    }
    const double lat = vc->map->mapLocation[0], lon = vc->map->mapLocation[1];
    EXPECT_EQ(lat, positions.last().at(0).toDouble());
    EXPECT_EQ(lon, positions.last().at(1).toDouble());
    auto m = marker();
    EXPECT_NEAR(m.first, lat, 1e-9);
    EXPECT_NEAR(m.second, lon, 1e-9);
    QVariantList centre = js(vc->webView, "[map.getCenter().lat, map.getCenter().lng]").toList();
    ASSERT_EQ(centre.size(), 2);
    // Centred to the pixel: at zoom 17 a pixel is about 1e-5 degrees.
    EXPECT_NEAR(centre[0].toDouble(), lat, 3e-5);
    EXPECT_NEAR(centre[1].toDouble(), lon, 3e-5);

    // Switched on again: the page reloads and (0, 0) goes out once more.
    const int before = positions.count();
    vc->Push_MapOnOff();
    ASSERT_EQ(positions.count(), before + 1);
    EXPECT_EQ(positions.last().at(0).toDouble(), 0.0);
}

TEST_F(MapTest, MapOffFixesChangeNothing)
{
    openWithCard("off");
    MapController* m = vc->map;
    ASSERT_TRUE(waitFor([&] { return m->mapLocation[0] == 1.0; }));  // the empty page is in
    const double before[2] = {m->mapLocation[0], m->mapLocation[1]};
    const QUrl url = vc->webView->url();
    QSignalSpy positions(m, &MapController::locationSent);
    QSignalSpy loads(vc->webView, &QWebEngineView::loadStarted);
    vc->Push_Button_Play();
    // Two seconds in, two fixes have passed through the frame callback.
    ASSERT_TRUE(waitFor([&] { return timeText() == "13:45:14"; }));
    vc->Push_Button_Pause();
    EXPECT_EQ(positions.count(), 0);
    EXPECT_EQ(loads.count(), 0);
    EXPECT_EQ(m->mapLocation[0], before[0]);
    EXPECT_EQ(m->mapLocation[1], before[1]);
    EXPECT_EQ(vc->webView->url(), url);
    EXPECT_EQ(m->showGPS, 0);
}

TEST_F(MapTest, ZoomLimitsAndTheExactStaticMapRequest)
{
    LocalHttp service(QColor(40, 160, 40), QSize(300, 200));
    const std::string base = service.base().toStdString() + "/maps/api/staticmap?";
    setenv("ODRVIEW_STATICMAP_URL", base.c_str(), 1);
    setenv("ODRVIEW_STATICMAP_KEY", "k3y-SECRET_42", 1);
    useNoVolumes();
    vc = openWindow();
    mapOn();
    MapController* m = vc->map;
    m->frameSize = [] { return QSizeF(300.7, 200.2); };
    const nmeaINFO fix = fixAt(3733.99942, 12658.71437);

    // Everything the zoom steps log is kept to look for the key.
    std::string logged;
    auto quietly = [&](const std::function<void()>& fn) {
        CaptureOutput out;
        fn();
        logged += out.finish();
    };
    // As in the reader's buffer, the record need not be aligned.
    alignas(8) char unaligned[sizeof(nmeaINFO) + 8];
    std::memcpy(unaligned + 3, &fix, sizeof fix);
    vc->GPSUpdate(unaligned + 3);
    QSignalSpy loaded(vc->webView, &QWebEngineView::loadFinished);
    quietly([&] { QTest::mouseClick(m->zoomOutButton, Qt::LeftButton); });
    EXPECT_EQ(m->mapView_Zoom_level, 16);
    ASSERT_TRUE(waitFor([&] { return !service.requests.empty() && !loaded.isEmpty(); }));
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].target.toStdString(),
              "/maps/api/staticmap?center=37.566657,126.978573&zoom=16&size=300x200&maptype=roadmap"
              "&markers=color:red%7Clabel:S%7C37.566657,+126.978573&key=k3y-SECRET_42");
    // The image replaced the page, and kept the position it was fetched for:
    // a second step while paused shows the same place.
    EXPECT_EQ(js(vc->webView, "typeof submitLocation").toString(), "undefined");
    EXPECT_NEAR(m->mapLocation[0], 37.566657, 5e-7);
    quietly([&] { QTest::mouseClick(m->zoomInButton, Qt::LeftButton); });
    ASSERT_TRUE(waitFor([&] { return service.requests.size() == 2; }));
    EXPECT_TRUE(service.requests[1].target.startsWith("/maps/api/staticmap?center=37.566657,126.978573&zoom=17&"));
    // A position after a zoom moves nothing on screen but is kept for the next step.
    const nmeaINFO south = fixAt(-3733.99942, -12658.71437);
    vc->GPSUpdate(&south);
    EXPECT_NEAR(m->mapLocation[0], -37.566657, 5e-7);

    // The limits: nothing is loaded at 21 or at 0.
    struct Step {
        int from;
        bool zoomIn;
        int to;
        bool loads;
    };
    const Step steps[] = {{20, true, 21, false}, {21, true, 21, false}, {21, false, 20, true},
                          {1, false, 0, false},  {0, false, 0, false},  {0, true, 1, true}};
    for (const Step& s : steps) {
        const size_t requestsBefore = service.requests.size();
        QSignalSpy starts(vc->webView, &QWebEngineView::loadStarted);
        m->mapView_Zoom_level = s.from;
        quietly([&] { s.zoomIn ? m->Push_ZoomIn() : m->Push_ZoomOut(); });
        EXPECT_EQ(m->mapView_Zoom_level, s.to) << s.from << (s.zoomIn ? " in" : " out");
        if (s.loads) {
            ASSERT_TRUE(waitFor([&] { return service.requests.size() == requestsBefore + 1; }));
            EXPECT_TRUE(service.requests.back().target.contains("&zoom=" + QByteArray::number(s.to) + "&"));
        } else {
            QTest::qWait(300);
            EXPECT_EQ(starts.count(), 0) << s.from;
            EXPECT_EQ(service.requests.size(), requestsBefore) << s.from;
        }
    }
    EXPECT_NE(logged.find("Push_ZoomIn"), std::string::npos);
    EXPECT_EQ(logged.find("k3y-SECRET_42"), std::string::npos) << logged;
}

TEST_F(MapTest, WithoutStaticMapServiceAZoomStepOnlyChangesTheLevel)
{
    useNoVolumes();
    vc = openWindow();
    mapOn();
    const QUrl page = vc->webView->url();
    QSignalSpy starts(vc->webView, &QWebEngineView::loadStarted);
    CaptureOutput out;
    vc->map->Push_ZoomIn();
    const std::string logged = out.finish();
    EXPECT_EQ(vc->map->mapView_Zoom_level, 18);
    QTest::qWait(300);
    EXPECT_EQ(starts.count(), 0);
    EXPECT_EQ(vc->webView->url(), page);
    EXPECT_EQ(js(vc->webView, "typeof submitLocation").toString(), "function");
    saveShot(vc.get(), "window_no_static_service.png");
    int staticLines = 0;
    std::istringstream lines(logged);
    for (std::string l; std::getline(lines, l);)
        if (l.find("static map") != std::string::npos) ++staticLines;
    EXPECT_EQ(staticLines, 1) << logged;
}

TEST_F(MapTest, UnreachableStaticMapServiceShowsNothingOfTheRequest)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/maps/api/staticmap?";
    setenv("ODRVIEW_STATICMAP_URL", base.c_str(), 1);
    setenv("ODRVIEW_STATICMAP_KEY", "k3y-SECRET_42", 1);
    useNoVolumes();
    vc = openWindow();
    mapOn();
    QSignalSpy loaded(vc->webView, &QWebEngineView::loadFinished);
    vc->map->Push_ZoomIn();
    ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty(); }));
    EXPECT_FALSE(loaded.last().at(0).toBool());
    const QString shown = js(vc->webView, "document.documentElement.outerHTML").toString();
    EXPECT_FALSE(shown.contains("k3y-SECRET_42")) << shown.toStdString();
    EXPECT_FALSE(vc->webView->title().contains("k3y-SECRET_42"));
    saveShot(vc.get(), "window_static_unreachable.png");
}

TEST_F(MapTest, TilesFromTheTileServerAppearInAScreenshot)
{
    LocalHttp tiles(QColor(255, 0, 255));
    const std::string url = tiles.base().toStdString() + "/tiles/{z}/{x}/{y}.png";
    setenv("ODRVIEW_TILE_URL", url.c_str(), 1);
    useNoVolumes();
    vc = openWindow();
    mapOn();
    const nmeaINFO fix = fixAt(3733.99942, 12658.71437);
    vc->GPSUpdate(&fix);
    ASSERT_TRUE(waitFor([&] { return tiles.requests.size() >= 2; }));
    EXPECT_TRUE(tiles.requests[0].target.startsWith("/tiles/17/"));
    EXPECT_TRUE(tiles.requests[0].userAgent.startsWith("odrview/")) << tiles.requests[0].userAgent.toStdString();

    auto magentaShare = [&](QImage* keep) {
        QImage img = vc->webView->grab().toImage();
        if (keep) *keep = img;
        if (img.isNull()) return 0.0;
        int hits = 0, n = 0;
        for (int y = 0; y < img.height(); y += 4)
            for (int x = 0; x < img.width(); x += 4, ++n) {
                QRgb p = img.pixel(x, y);
                hits += qRed(p) > 230 && qGreen(p) < 30 && qBlue(p) > 230;
            }
        return n ? static_cast<double>(hits) / n : 0.0;
    };
    QImage shot;
    EXPECT_TRUE(waitFor([&] { return magentaShare(nullptr) > 0.5; }));
    magentaShare(&shot);
    if (const char* dir = std::getenv("ODR_MAP_SHOT_DIR")) shot.save(QString::fromUtf8(dir) + "/map_tiles.png");

    // A link clicked in the map goes to the desktop's browser; the map stays.
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler("http", &browser, "open");
    const QUrl page = vc->webView->url();
    const size_t before = tiles.requests.size();
    const QString link = tiles.base() + "/elsewhere";
    js(vc->webView, "var a = document.createElement('a'); a.href = '" + link +
                        "'; a.textContent = 'x'; document.body.appendChild(a); a.click(); 1");
    EXPECT_TRUE(waitFor([&] { return !browser.opened.empty(); }));
    QDesktopServices::unsetUrlHandler("http");
    if (!browser.opened.empty()) {
        EXPECT_EQ(browser.opened[0].toString(), link);
    }
    QTest::qWait(300);
    EXPECT_EQ(vc->webView->url(), page);
    for (size_t i = before; i < tiles.requests.size(); ++i) EXPECT_NE(tiles.requests[i].target, "/elsewhere");
}

TEST_F(MapTest, KeysInTheMapStayInTheMap)
{
    openWithCard("keys");
    mapOn();
    QWidget* target = vc->webView->focusProxy() ? vc->webView->focusProxy() : vc->webView;
    const int status = pctx_status();
    CaptureOutput out;
    // X keycode 65 is the space bar: in the list it would start playback.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, 65, 0, 0, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, 65, 0, 0, " ");
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    const std::string logged = out.finish();
    EXPECT_EQ(pctx_status(), status);
    EXPECT_NE(logged.find("keyUp 65"), std::string::npos) << logged;
    EXPECT_TRUE(press.isAccepted());
}

namespace {

// The toolkit's own accessible interfaces are classes it keeps to itself: the
// undefined-behaviour sanitizer cannot see their type information and takes
// every call on them for a wrong type. These helpers leave that check out.

// The node under root (root included) of that role and name, or null.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface* findAccessible(QAccessibleInterface* node,
                                                                          const QString& name,
                                                                          QAccessible::Role role, int depth = 0)
{
    if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    for (int i = 0; depth < 30 && i < node->childCount(); ++i)
        if (QAccessibleInterface* c = node->child(i))
            if (QAccessibleInterface* f = findAccessible(c, name, role, depth + 1)) return f;
    return nullptr;
}

// From node up to root, each node the child its parent lists at its index,
// with a place inside root's: the faults found, or "".
__attribute__((no_sanitize("vptr"))) std::string treeFaults(QAccessibleInterface* root, QAccessibleInterface* node)
{
    std::string faults;
    if (node->rect().isEmpty() || !root->rect().contains(node->rect())) faults += "not inside the window; ";
    for (int steps = 0; node != root && steps < 30; ++steps) {
        QAccessibleInterface* parent = node->parent();
        if (!parent) return faults + "no parent below the window";
        const int index = parent->indexOfChild(node);
        if (index < 0 || parent->child(index) != node)
            faults += "role " + std::to_string(node->role()) + " is not its parent's child at its index; ";
        node = parent;
    }
    if (node != root) faults += "does not lead up to the window";
    return faults;
}

__attribute__((no_sanitize("vptr"))) bool press(QAccessibleInterface* node)
{
    if (!node || !node->actionInterface()) return false;
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

}  // namespace

// The map lives in a window of its own inside the main window: its controls
// must still be in the main window's accessibility tree (found by role and
// name, each the child its parent lists, inside the window, pressable) and be
// reached by Tab from the list and left by Tab again.
TEST_F(MapTest, MapControlsAreInTheWindowsAccessibilityTreeAndReachedByTab)
{
    openWithCard("a11y");
    MapController* m = vc->map;

    // Tab from the list into the map, through its buttons and back; Shift+Tab the other way.
    ASSERT_TRUE(activateAndWait(vc.get()));
    vc->TableView->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == vc->TableView; }));
    const auto tabTo = [](QWidget* want, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* from = QApplication::focusWidget();
        if (!from) return false;
        QTest::keyClick(from, Qt::Key_Tab, mods);
        return waitFor([&] { return QApplication::focusWidget() == want; });
    };
    // The player's controls come between the list and the map (the last
    // of them is the volume slider); the folder button comes before the list.
    const auto tabPastPlayer = [&] {
        for (int i = 0; i < 20 && QApplication::focusWidget() != vc->Sound_slider; ++i) {
            QWidget* from = QApplication::focusWidget();
            if (!from) return false;
            QTest::keyClick(from, Qt::Key_Tab);
            if (!waitFor([&] { return QApplication::focusWidget() != from; })) return false;
        }
        return QApplication::focusWidget() == vc->Sound_slider;
    };
    ASSERT_TRUE(tabPastPlayer()) << "focus on " << QApplication::focusWidget();
    EXPECT_TRUE(tabTo(m->mapOnOffButton)) << "focus on " << QApplication::focusWidget();
    EXPECT_TRUE(tabTo(m->zoomOutButton));
    EXPECT_TRUE(tabTo(m->zoomInButton));
    EXPECT_TRUE(tabTo(vc->Button_Path)) << "Tab leaves the map for the window's first control";
    EXPECT_TRUE(tabTo(m->zoomInButton, Qt::ShiftModifier)) << "Shift+Tab enters the map at its end";
    EXPECT_TRUE(tabTo(m->zoomOutButton, Qt::ShiftModifier));
    // A click in the list takes the keyboard back there; Tab goes into the map again.
    QTest::mouseClick(vc->TableView->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == vc->TableView; }));
    ASSERT_TRUE(tabPastPlayer());
    EXPECT_TRUE(tabTo(m->mapOnOffButton));
    EXPECT_TRUE(tabTo(m->zoomOutButton));

    // The tree: under the main window, by role and name.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(vc.get());
    ASSERT_NE(window, nullptr);
    for (const char* key : {"BUTTON_MAP_ON", "BUTTON_ZOOM_IN", "BUTTON_ZOOM_OUT"}) {
        const QString name = platform::localized(key);
        QAccessibleInterface* b = findAccessible(window, name, QAccessible::Button);
        ASSERT_NE(b, nullptr) << name.toStdString() << " not under the main window";
        EXPECT_EQ(treeFaults(window, b), "") << name.toStdString();
    }
    EXPECT_NE(findAccessible(window, platform::localized("MAP_GUIDE"), QAccessible::StaticText), nullptr)
        << "no guide text";

    // Space as the main window receives it presses the map's focused button.
    EXPECT_TRUE(tabTo(m->mapOnOffButton, Qt::ShiftModifier));
    MapPageLoads loaded(vc->webView);
    QTest::keyClick(vc->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(loaded.waitSucceeded());
    EXPECT_EQ(m->showGPS, 1);
    EXPECT_FALSE(m->mapGuideText->isVisible());

    // Pressed as a screen reader presses.
    const int level = m->mapView_Zoom_level;
    ASSERT_TRUE(press(findAccessible(window, platform::localized("BUTTON_ZOOM_IN"), QAccessible::Button)));
    EXPECT_TRUE(waitFor([&] { return m->mapView_Zoom_level == level + 1; }));
}

#include "map_test.moc"

TEST(WebEngineStart, RootNeedsTheSandboxSwitchedOff)
{
    struct Case {
        bool root;
        const char* disable;
        const char* flags;
        QStringList args;
        bool starts;
    };
    const Case cases[] = {
        {false, "", "", {}, true},
        {true, "", "", {"odrview"}, false},
        {true, "1", "", {}, true},
        {true, "0", "", {}, false},
        {true, " ", "", {}, false},
        {true, "", "--disable-gpu --no-sandbox", {}, true},
        {true, "", "--no-sandboxing", {}, false},
        {true, "", "", {"odrview", "--no-sandbox", "/media/card"}, true},
        {true, "", "", {"odrview", "/media/--no-sandbox"}, false},
    };
    for (const Case& c : cases) {
        platform::WebEngineEnv env;
        env.root = c.root;
        env.disableSandbox = QString::fromUtf8(c.disable);
        env.chromiumFlags = QString::fromUtf8(c.flags);
        env.arguments = c.args;
        EXPECT_EQ(platform::web_engine_can_start(env), c.starts)
            << c.root << " '" << c.disable << "' '" << c.flags << "' " << c.args.join(' ').toStdString();
    }
}

// As root with the engine's sandbox on, Chromium would end the viewer at its
// start: the map area says why there is no map, and playback of a recording
// with GPS fixes, full screen and the map's actions go on without a view.
TEST_F(MapTest, AsRootWithTheSandboxOnTheAreaSaysWhyAndTheViewerGoesOn)
{
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    platform::web_engine_set_fake_root(true);
    struct Restore {
        QByteArray v;
        ~Restore()
        {
            platform::web_engine_set_fake_root(false);
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", v);
        }
    } restore{saved};

    for (const char* locale : {"en_US", "ko_KR"}) {
        SCOPED_TRACE(locale);
        platform::bundle_set_locale(QString::fromUtf8(locale));
        useNoVolumes();
        vc = openWindow();
        MapController* m = vc->map;
        EXPECT_EQ(vc->webView, nullptr);
        QLabel* why = m->mapGuideText;
        ASSERT_TRUE(why->isVisible());
        EXPECT_EQ(why->text(), app_text("MAP_UNAVAILABLE_AS_ROOT"));
        EXPECT_TRUE(why->text().contains("QTWEBENGINE_DISABLE_SANDBOX"));
        // Shown whole within the area.
        EXPECT_GE(why->height(), why->heightForWidth(why->width()));
        EXPECT_LE(why->width(), why->parentWidget()->width());
        for (QWidget* w : {static_cast<QWidget*>(m->mapOnOffButton), static_cast<QWidget*>(m->zoomInButton),
                           static_cast<QWidget*>(m->zoomOutButton), static_cast<QWidget*>(m->mapOffText)})
            EXPECT_FALSE(w->isVisible());
        saveShot(vc.get(), (std::string("window_root_") + locale + ".png").c_str());
        closeWindow(vc);
    }
    platform::bundle_set_locale(QStringLiteral("en_US"));

    openWithCard("map_root");
    MapController* m = vc->map;
    QSignalSpy positions(m, &MapController::locationSent);
    m->Push_MapOnOff();
    m->Push_ZoomIn();
    m->showMAP(true);
    vc->Push_Button_Play();
    ASSERT_TRUE(waitFor([&] { return pctx().slider_pos.load() > 15; }));
    vc->PlayerDoubleClick();
    ASSERT_TRUE(waitFor([&] { return vc->Player_OPENGL->isFullScreenMode(); }));
    EXPECT_FALSE(vc->mapArea->isVisible());
    vc->PlayerDoubleClick();
    ASSERT_TRUE(waitFor([&] { return !vc->Player_OPENGL->isFullScreenMode() && vc->mapArea->isVisible(); }));
    EXPECT_TRUE(m->mapGuideText->isVisible());
    EXPECT_EQ(m->showGPS, 0);
    EXPECT_TRUE(positions.isEmpty());
}

// Quitting closes every top-level widget; the map's own embedded window must
// not stop it. The toolkit visits the top-level widgets in hash order, which
// differs from window to window: several windows are quit in turn.
TEST_F(MapTest, QuitEndsTheEventLoopWithTheMapShown)
{
    useNoVolumes();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        vc = openWindow();
        ASSERT_TRUE(vc->map->mapGuideText->isVisible());
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(kWaitMs);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_FALSE(vc->isVisible());
        closeWindow(vc);
    }
}

// The map has a window of its own: hidden in full screen and shown again, it
// keeps the area's size and its texts and buttons (a new top-level would size
// itself to its hint).
TEST_F(MapTest, AfterFullScreenTheMapFillsItsAreaAgain)
{
    useNoVolumes();
    vc = openWindow();
    QWidget* mapWindow = vc->webView->window();
    ASSERT_NE(mapWindow, vc.get());
    ASSERT_TRUE(waitFor([&] { return mapWindow->size() == vc->mapArea->size(); }));
    const QSize before = mapWindow->size();
    vc->PlayerDoubleClick();
    ASSERT_TRUE(waitFor([&] { return vc->Player_OPENGL->isFullScreenMode() && !vc->mapArea->isVisible(); }));
    vc->PlayerDoubleClick();
    ASSERT_TRUE(waitFor([&] { return !vc->Player_OPENGL->isFullScreenMode() && vc->mapArea->isVisible(); }));
    ASSERT_TRUE(waitFor([&] { return vc->mapArea->size() == before; }));
    // The embedded window follows its container once the X server has
    // configured it, and its layout then places the view: both come later
    // than the area's own size. Sized to its hint, it would never get there.
    waitFor([&] { return mapWindow->size() == before && vc->webView->size() == before; });
    EXPECT_EQ(mapWindow->size(), before);
    EXPECT_EQ(vc->webView->size(), before);
    EXPECT_TRUE(vc->mapGuideText->isVisible());
    EXPECT_TRUE(vc->mapOnOffButton->isVisible());
}
