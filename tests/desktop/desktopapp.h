#pragma once

#include <QApplication>

#include <cstdlib>

// The one application object of the desktop tests, on the offscreen platform.
inline QApplication& DesktopApp() {
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal window once it shows: calls answer with it (which must close it).
inline void WhenModalShows(std::function<void(QWidget*)> answer) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [answer, poll] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
            answer(modal);
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}
