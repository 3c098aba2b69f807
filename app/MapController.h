// SPDX-License-Identifier: GPL-3.0-or-later
// The map beside the video: the car's position on a live map page while a
// recording plays, and zoom steps that replace the page by a static map image.
//
// Owned by the main window (a QObject child); every call on the main thread.
// The window builds the map area with buildArea() and forwards its map actions
// (Push_MapOnOff, GPSUpdate) here; the zoom buttons are connected here directly.
//
// GPSUpdate() is called by the frame callback while the read thread waits: the
// fix points into the read thread's buffer and is valid only during the call,
// so latitude and longitude are copied and the pointer is not kept. The
// record may sit at any byte offset in that buffer.
//
// The page (GoogleMap.html, Leaflet beside it in the data folder) draws tiles
// from the deployment's tile_url, else OpenStreetMap's tile server. Static map
// images come from the deployment's staticmap_url with staticmap_key; the key
// travels only inside the image request and is never logged or shown.
#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

class CustomWebView;
class QLabel;
class QPushButton;
class QWidget;

// NMEA ddmm.mmmm (signed) to decimal degrees; the degrees are truncated toward
// zero, so both parts keep the sign. NaN for a value out of that range.
double nmea_to_degree(double v);

// The static map image request: base followed by the query, numbers in %f form,
// the frame size truncated to whole points. Empty when base is empty.
std::string staticmap_request(const std::string& base, const double location[2], int zoom, QSizeF frame,
                              const std::string& key);

class MapController : public QObject {
    Q_OBJECT
public:
    explicit MapController(QObject* parent = nullptr);

    // The map area: the web view with the guide text, the status text, the
    // on-button and the zoom buttons over it. Returns the area's widget.
    QWidget* buildArea(QWidget* parent);

    CustomWebView* webView = nullptr;
    QLabel* mapOffText = nullptr;
    QPushButton* mapOnOffButton = nullptr;
    QLabel* mapGuideText = nullptr;
    QPushButton* zoomInButton = nullptr;
    QPushButton* zoomOutButton = nullptr;

    char showGPS = 0;                // 1 while the map is switched on
    double mapLocation[2] = {0, 0};  // last position sent, decimal degrees
    int mapView_Zoom_level = 17;     // static map zoom, 0..21

    // The view's frame in points; the web view's size unless replaced.
    std::function<QSizeF()> frameSize;

    // First appearance of the window: zoom 17, the default centre, map off, empty page.
    void setDefaults();

    // Loads the map page; the file URL carries the tile server setting.
    static QUrl mapPageUrl();

public slots:
    void Push_MapOnOff();
    void Push_ZoomIn();
    void Push_ZoomOut();
    void setZoomLevel(bool zoomIn);
    void GPSUpdate(const void* fix);  // an nmeaINFO record, at any alignment, or null
    void showMAP(bool on);
    void drawGPSLine();

signals:
    // A position handed to the page (also to a page that has no submitLocation).
    void locationSent(double lat, double lon);

private:
    void pageLoaded();
    bool m_staticImage = false;  // the frame shows a static map image, not a page
};
