// Shared set-up of the window tests: an isolated home folder, generated
// cards, a fake removable volume and helpers that wait on the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "odrgen.h"

class ViewController;

namespace apptest {

// Runs the event loop until pred() holds or timeout_ms passed; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeout_ms = 5000);

// A fresh folder under the test's temporary root.
std::string tempDir(const std::string& name);

// Solid-colour two-camera (or one-camera) recording; colours are RGB.
odrgen::RecordingSpec solidSpec(int cams, int fps = 10, int gop = 5, int seconds = 2);

// Card folders with the standard layout (config, data, event).
void makeCardLayout(const std::string& root, bool event_folder = true);

void useRemovableCard(const std::string& path);  // one fake removable volume
void useNoVolumes();

// Alerts answered at once and recorded.
struct AlertLog {
    std::vector<QString> informative;
};
AlertLog& alerts();

// The main window, shown, with the list scanned (when a root was found).
std::unique_ptr<ViewController> openWindow();
void closeWindow(std::unique_ptr<ViewController>& vc);

// The read thread has shown the opened row's first pictures and waits for a
// command (a play pressed earlier would still find the one-frame run going).
bool idle(ViewController* vc);

// Grabbed picture of the video view.
QImage grabView(ViewController* vc);

}  // namespace apptest
