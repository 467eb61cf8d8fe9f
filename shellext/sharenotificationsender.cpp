/*
 * Hands share announcements to listeners in other processes through a shared block and a
 * broadcast. The installed sender calls SendShareNotification, which takes the named mutex, then
 * the manager's own lock, and holds both until the broadcast has returned.
 */
#include "shellext/sharenotificationsender.h"

#include "common/base/debuglog.h"
#include "platform/broadcast.h"
#include "platform/namedmutex.h"
#include "sharing/fileinformation.h"
#include "sharing/sharemanager.h"

namespace shellext {

int SendShareNotification(TShareManager& manager, const std::string& recipient, const std::string& text,
                          int timeoutMs) {
    platform::NamedMutex mutex(fileinformation::kBlockName);
    const auto outcome = mutex.Wait(kBlockWaitMs);
    if (outcome == platform::NamedMutex::Outcome::Timeout) {
        WriteLog(
            "Problem in TShareNotificationThread.SendNotification: the block is busy, notification for " +
            recipient + " not sent");
        return 0;
    }
    // Abandoned counts as owned too: the lock is held then, and the block is written anew before
    // anyone is told to read it.
    const bool owned = outcome == platform::NamedMutex::Outcome::Signalled ||
                       outcome == platform::NamedMutex::Outcome::Abandoned;
    if (!owned) {
        // Never written without the lock: another writer could be half-way through the block.
        WriteLog("Problem in TShareNotificationThread.SendNotification: the block's lock could not be taken, "
                 "notification for " +
                 recipient + " not sent");
        return 0;
    }
    int answered = 0;
    {
        // Taken after the named mutex; code that needs both must keep this order, or two threads
        // can block each other.
        std::lock_guard<std::mutex> g(manager.FileInformationLock());
        fileinformation::Write(manager.FileInformation(), recipient, text);
        answered = platform::Broadcast(fileinformation::kMessageName, "", timeoutMs);
    }
    mutex.Release();
    return answered;
}

void InstallShareNotificationSender(TShareManager& manager, int timeoutMs) {
    TShareManager* target = &manager;
    // The count of answers is dropped here, so the manager does not learn that an announcement was
    // lost.
    manager.SetSender([target, timeoutMs](const std::string& recipient, const std::string& text) {
        SendShareNotification(*target, recipient, text, timeoutMs);
    });
}

} // namespace shellext
