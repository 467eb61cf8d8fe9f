#pragma once

#include "common/base/fpthread.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Runs work on a worker thread of its own and then done on the GUI thread, bound to window: when
// the window is gone by then, done is dropped. work must not throw; it keeps what it found in
// state that done reads (the worker has ended before done runs).
class TWindowTask : public TFPThread {
  public:
    static void Start(QObject* window, std::function<void()> work, std::function<void()> done) {
        auto* task = new TWindowTask(std::move(work));
        QPointer<QObject> guard(window);
        task->OnTerminate = [guard, done = std::move(done)](TFPThread*) {
            if (guard)
                done();
        };
        task->Resume();
    }

  protected:
    void Execute() override { work_(); }

  private:
    explicit TWindowTask(std::function<void()> work) : work_(std::move(work)) {}
    std::function<void()> work_;
};
