#include "desktop/controls/windowworker.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "platform/pump.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <string>

void RunForWindow(QObject* window, const char* where, std::function<std::function<void()>()> work) {
    Q_ASSERT(platform::IsGuiThread());
    // The guard is made here, on the GUI thread, and only read there.
    QPointer<QObject> guard(window);
    const std::string name(where);
    RunInThread(nullptr, [guard, name, work = std::move(work)](void*) {
        std::function<void()> done;
        try {
            done = work();
        } catch (const std::exception& e) {
            LogException(name, e);
            return;
        }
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

void RunForWindow(QObject* window, const char* where, std::function<void()> work,
                  std::function<void()> done) {
    // The worker only carries done along to the post; it never calls it.
    RunForWindow(window, where, [work = std::move(work), done = std::move(done)]() -> std::function<void()> {
        work();
        return done;
    });
}
