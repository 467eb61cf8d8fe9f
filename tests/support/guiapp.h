#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace testsupport {

// The one application object of a test process that shows windows, on the offscreen platform.
// Inline with one static, so every test file of a binary shares it: a second QApplication after
// the first would be a second GUI of one process.
inline QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "qvtest";
    static char* argv[] = {name, nullptr};
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv); // lives for the rest of the process
    return *app;
}

// Answers the next modal window once it shows: calls answer with it (which must close it). A
// window that has not shown within timeoutMs fails the test, and the polling stops.
inline void WhenModalShows(std::function<void(QWidget*)> answer, int timeoutMs = 20000) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [answer, poll, clock, timeoutMs] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
            answer(modal);
            *poll = nullptr;
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            ADD_FAILURE() << "no modal window showed within " << timeoutMs << " ms";
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

} // namespace testsupport
