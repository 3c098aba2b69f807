// SPDX-License-Identifier: GPL-3.0-or-later
#include "MapController.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstring>

#include "CustomWebView.h"
#include "app_text.h"
#include "bundle.h"
#include "deployment.h"
#include "embedded_window.h"
#include "nmea.h"
#include "webengine.h"
#define ODR_LOG_MODULE "map"
#include "odr_log.h"

namespace {

constexpr double kDefaultLat = 37.566657;
constexpr double kDefaultLon = 126.9785728;
constexpr int kDefaultZoom = 17;
constexpr int kMinZoom = 0;
constexpr int kMaxZoom = 21;

// A button of the map: nameKey's text is its name (a zoom button shows only a
// sign), its tooltip and its description.
QPushButton* mapButton(QWidget* parent, const QString& text, const char* nameKey)
{
    auto* b = new QPushButton(text, parent);
    // Reached by Tab (see MapArea); a click leaves the focus where it is.
    b->setFocusPolicy(Qt::TabFocus);
    b->setToolTip(app_text(nameKey));
    b->setAccessibleDescription(app_text(nameKey));
    b->setAccessibleName(app_text(nameKey));
    return b;
}

// The map page keeps the web view: a link clicked in it (the attribution's)
// opens in the desktop's browser instead of replacing the map.
class MapPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (type == NavigationTypeLinkClicked) {
            QDesktopServices::openUrl(url);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
};

// The map's own window inside the main window. The web view draws through a
// GL texture, and a window that holds one is composed by GL as a whole on
// every repaint of any of its widgets. Kept apart, the main window's own
// repaints (the slider and the time beside the picture, every video frame)
// stay image updates of their own rectangles, and the map's window is
// composed only when the map changes.
//
// The page was started before the map's window is made (setHtml in
// buildArea): its texture is then there from the start. A texture arriving in
// a window made without one makes the toolkit remake that window, and
// windows embedded in it are lost with it.
class MapArea : public QWidget {
public:
    // controls: the map's controls in Tab order.
    MapArea(QWidget* parent, QWidget* map, const QList<QWidget*>& controls) : QWidget(parent), m_map(map)
    {
        map->setWindowTitle(app_text("MAP_VIEW_NAME"));  // what a screen reader names the window
        // Its size is always the area's: shown again (after full screen),
        // it must not size itself to its hint as a new top-level would.
        map->setAttribute(Qt::WA_Resized);
        map->winId();
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        QWidget* container = QWidget::createWindowContainer(map->windowHandle(), this);
        container->setAccessibleName(app_text("MAP_VIEW_NAME"));
        lay->addWidget(container);
        // Screen readers and Tab reach the map's texts and buttons through the container.
        embedded_window::link(container, map, controls);
        QCoreApplication::instance()->installEventFilter(this);
    }
    // The map widget goes first: the container would otherwise delete the
    // map's window under it.
    ~MapArea() override { delete m_map; }

protected:
    // Quitting closes every top-level widget and stops at one that cannot
    // be closed: the map's widget is one while embedded. Hidden, it is
    // passed over.
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (ev->type() == QEvent::Quit && obj == QCoreApplication::instance()) m_map->hide();
        return false;
    }

private:
    QWidget* m_map;
};

}  // namespace

double nmea_to_degree(double v)
{
    // A value whose degrees do not fit the 32-bit truncation (a damaged fix,
    // NaN, infinity) has no position.
    if (!(std::fabs(v / 100.0) < 2147483647.0)) return std::numeric_limits<double>::quiet_NaN();
    const double d = static_cast<double>(static_cast<int32_t>(v / 100.0));
    return d + (v - 100.0 * d) / 60.0;
}

std::string staticmap_request(const std::string& base, const double location[2], int zoom, QSizeF frame,
                              const std::string& key)
{
    if (base.empty()) return {};
    const int width = static_cast<int>(frame.width());
    const int height = static_cast<int>(frame.height());
    char query[512];
    std::snprintf(query, sizeof query,
                  "center=%f,%f&zoom=%d&size=%dx%d&maptype=roadmap&markers=color:red%c7Clabel:S%c7C%f,+%f&key=",
                  location[0], location[1], zoom, width, height, '%', '%', location[0], location[1]);
    return base + query + key;
}

MapController::MapController(QObject* parent) : QObject(parent)
{
    frameSize = [this] { return webView ? QSizeF(webView->size()) : QSizeF(); };
}

QWidget* MapController::buildArea(QWidget* parent)
{
    const bool engine = platform::web_engine_can_start();
    // With the web engine the map is a window of its own (see MapArea).
    auto* area = new QWidget(engine ? nullptr : parent);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);

    mapGuideText = new QLabel(app_text(engine ? "MAP_GUIDE" : "MAP_UNAVAILABLE_AS_ROOT"), area);
    mapGuideText->setWordWrap(true);
    mapGuideText->setAlignment(Qt::AlignCenter);
    mapOffText = new QLabel(area);
    mapOffText->setAlignment(Qt::AlignCenter);
    mapOffText->setAutoFillBackground(true);
    mapOffText->hide();
    mapOnOffButton = mapButton(area, app_text("BUTTON_MAP_ON"), "TIP_MAP_ON");
    mapOnOffButton->setAccessibleName(app_text("BUTTON_MAP_ON"));
    zoomInButton = mapButton(area, QStringLiteral("+"), "BUTTON_ZOOM_IN");
    zoomOutButton = mapButton(area, QStringLiteral("\u2212"), "BUTTON_ZOOM_OUT");
    zoomInButton->setFixedWidth(36);
    zoomOutButton->setFixedWidth(36);

    if (!engine) {
        // Starting the web engine here would end the viewer: the area says
        // why there is no map, and the map's actions find no view.
        ODR_LOG("running as root with the web engine's sandbox on: no map\n");
        for (QWidget* w : {static_cast<QWidget*>(mapOffText), static_cast<QWidget*>(mapOnOffButton),
                           static_cast<QWidget*>(zoomInButton), static_cast<QWidget*>(zoomOutButton)})
            w->hide();
        grid->addWidget(mapGuideText, 0, 0);
        return area;
    }

    webView = new CustomWebView(area);
    webView->setPage(new MapPage(webView));
    webView->setHtml(QString());
    // No page menu: it would offer the static map's address, key included.
    webView->setContextMenuPolicy(Qt::NoContextMenu);
    webView->setAccessibleName(app_text("MAP_VIEW_NAME"));
    webView->setToolTip(app_text("MAP_VIEW_NAME"));
    // The page is a local file that draws remote tiles.
    webView->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // A static map image that fails to load leaves the view empty: the
    // browser's error page would spell out the request, key included.
    webView->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Tile servers ask to be told which application fetches their tiles.
    QWebEngineProfile* profile = webView->page()->profile();
    profile->setHttpUserAgent(QStringLiteral("odrview/%1 (dash-camera recording viewer)")
                                  .arg(platform::bundle_short_version()));
    connect(webView, &QWebEngineView::loadFinished, this, [this](bool) { pageLoaded(); });

    auto* zoomRow = new QHBoxLayout();
    zoomRow->addStretch(1);
    zoomRow->addWidget(zoomOutButton);
    zoomRow->addWidget(zoomInButton);

    // The texts and buttons lie over the page, each in its own row.
    grid->addWidget(webView, 0, 0, 4, 1);
    grid->addLayout(zoomRow, 0, 0, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(mapGuideText, 1, 0, Qt::AlignHCenter | Qt::AlignBottom);
    grid->addWidget(mapOnOffButton, 2, 0, Qt::AlignHCenter | Qt::AlignTop);
    grid->addWidget(mapOffText, 3, 0, Qt::AlignHCenter | Qt::AlignTop);
    for (QWidget* w : {static_cast<QWidget*>(mapGuideText), static_cast<QWidget*>(mapOnOffButton),
                       static_cast<QWidget*>(mapOffText), static_cast<QWidget*>(zoomInButton),
                       static_cast<QWidget*>(zoomOutButton)})
        w->raise();

    connect(mapOnOffButton, &QPushButton::clicked, this, &MapController::Push_MapOnOff);
    connect(zoomInButton, &QPushButton::clicked, this, &MapController::Push_ZoomIn);
    connect(zoomOutButton, &QPushButton::clicked, this, &MapController::Push_ZoomOut);
    return new MapArea(parent, area, {mapOnOffButton, zoomOutButton, zoomInButton});
}

void MapController::setDefaults()
{
    mapView_Zoom_level = kDefaultZoom;
    mapLocation[0] = kDefaultLat;
    mapLocation[1] = kDefaultLon;
    showGPS = 0;
    m_staticImage = false;
    if (webView) webView->setHtml(QString());
}

QUrl MapController::mapPageUrl()
{
    const QString page = platform::bundle_data_file(QStringLiteral("GoogleMap.html"));
    if (page.isEmpty()) return {};
    QUrl url = QUrl::fromLocalFile(page);
    const std::string tiles = platform::deployment_settings().tile_url;
    if (!tiles.empty()) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("tiles"), QString::fromStdString(tiles));
        url.setQuery(q);
    }
    return url;
}

void MapController::Push_MapOnOff()
{
    ODR_LOG("\n");
    if (!webView) return;
    if (mapGuideText->isVisible()) {
        mapGuideText->hide();
        mapOffText->hide();
        mapOnOffButton->hide();
    }
    showGPS = 1;
    const QUrl url = mapPageUrl();
    if (url.isEmpty()) ODR_LOG("GoogleMap.html not found in %s\n", platform::bundle_data_dir().toUtf8().constData());
    m_staticImage = false;
    webView->load(url);
    GPSUpdate(nullptr);
}

void MapController::Push_ZoomIn()
{
    ODR_LOG("\n");
    if (showGPS == 1) setZoomLevel(true);
}

void MapController::Push_ZoomOut()
{
    ODR_LOG("\n");
    if (showGPS == 1) setZoomLevel(false);
}

void MapController::setZoomLevel(bool zoomIn)
{
    if (!webView) return;
    mapView_Zoom_level += zoomIn ? 1 : -1;
    if (mapView_Zoom_level >= kMaxZoom) {
        mapView_Zoom_level = kMaxZoom;
        return;
    }
    if (mapView_Zoom_level <= kMinZoom) {
        mapView_Zoom_level = kMinZoom;
        return;
    }
    const platform::DeploymentSettings d = platform::deployment_settings();
    if (d.staticmap_url.empty()) {
        ODR_LOG("zoom %d: no static map service set (staticmap_url)\n", mapView_Zoom_level);
        return;
    }
    const std::string request =
        staticmap_request(d.staticmap_url, mapLocation, mapView_Zoom_level, frameSize(), d.staticmap_key);
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(request), QUrl::StrictMode);
    if (!url.isValid()) {
        ODR_LOG("zoom %d: the static map request is not a valid URL\n", mapView_Zoom_level);
        return;
    }
    m_staticImage = true;
    webView->load(url);
}

void MapController::GPSUpdate(const void* fix)
{
    if (showGPS == 0 || !webView) return;
    double lat = 0.0;
    double lon = 0.0;
    if (fix) {
        // The record lies in the reader's buffer at any byte offset: copy the
        // two fields out instead of reading them in place.
        double nmeaLat, nmeaLon;
        std::memcpy(&nmeaLat, static_cast<const char*>(fix) + offsetof(nmeaINFO, lat), sizeof nmeaLat);
        std::memcpy(&nmeaLon, static_cast<const char*>(fix) + offsetof(nmeaINFO, lon), sizeof nmeaLon);
        lat = nmea_to_degree(nmeaLat);
        lon = nmea_to_degree(nmeaLon);
        if (!std::isfinite(lat) || !std::isfinite(lon)) {
            ODR_LOG("GPS fix out of range, not shown\n");
            return;
        }
        if (mapOffText->isVisible()) mapOffText->hide();
    }
    mapLocation[0] = lat;
    mapLocation[1] = lon;
    // A page without submitLocation (blank page, static image, a page still
    // loading) lets the call pass without an error.
    webView->page()->runJavaScript(
        QStringLiteral("if (typeof submitLocation === 'function') submitLocation(%1, %2);")
            .arg(lat, 0, 'g', 17)
            .arg(lon, 0, 'g', 17));
    emit locationSent(lat, lon);
}

void MapController::showMAP(bool on)
{
    if (!webView) return;  // the area keeps saying why there is no map
    if (on) {
        mapOffText->setText(app_text("MAP_WAIT_DATA"));
        mapOffText->show();
        showGPS = 1;
    } else {
        showGPS = 0;
        mapOffText->setText(app_text("MAP_DISABLED"));
        mapOffText->show();
    }
    GPSUpdate(nullptr);
}

void MapController::drawGPSLine() {}

void MapController::pageLoaded()
{
    // A fresh page has seen no position yet. A static map image keeps the
    // position it was fetched for, so the next zoom step stays on the car.
    if (m_staticImage) return;
    mapLocation[0] = 1.0;
    mapLocation[1] = 1.0;
}
