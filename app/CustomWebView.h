// SPDX-License-Identifier: GPL-3.0-or-later
// The map's web view: a QWebEngineView that keeps the keyboard to itself.
// Key presses inside the map are swallowed (no page, no window shortcut sees
// them); key releases are only written to the platform log. Main thread only.
#pragma once

#include <QWebEngineView>

class QKeyEvent;

class CustomWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit CustomWebView(QWidget* parent = nullptr);

    void keyDown(QKeyEvent* e);
    void keyUp(QKeyEvent* e);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
};
