/*
 * Moves a result from a worker thread to the GUI thread in two hops: RunInThread runs work, then a
 * queued call on the application object runs what work returned.
 */
#include "desktop/windowworker.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <string>

void RunForWindow(QObject* window, const char* where, std::function<std::function<void()>()> work) {
    // The guard is made here, on the GUI thread, and only read there.
    QPointer<QObject> guard(window);
    // Copied, because the worker may still need the text after the caller has returned.
    const std::string name(where);
    RunInThread(nullptr, [guard, name, work = std::move(work)](void*) {
        std::function<void()> done;
        try {
            done = work();
        } catch (const std::exception& e) {
            LogException(name, e);
            return;
        }
        // The application may already be gone at shutdown, and an empty done means there is
        // nothing to deliver.
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || !done)
            return;
        QMetaObject::invokeMethod(
            app,
            [guard, done] {
                if (guard)
                    done();
            },
            Qt::QueuedConnection);
    });
}
