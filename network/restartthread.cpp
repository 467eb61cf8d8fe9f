/*
 * Runs the owner's restart loop on its own thread, logging standard exceptions.
 */
#include "network/restartthread.h"

#include "common/base/debuglog.h"
#include "network/passivedetection.h"

TRestartThread::TRestartThread(TPassiveDetection& owner, bool notify) : owner_(owner), notify_(notify) {
    FreeOnTerminate = false;
}

void TRestartThread::Execute() {
    threadId_.store(std::this_thread::get_id());
    try {
        owner_.RestartLoop(notify_);
    } catch (const std::exception& e) {
        LogException("TRestartThread.Execute", e);
    }
    // Also reached after a logged exception, so Done() means ended, not succeeded.
    done_.store(true);
}
