/*
 * Passes each call on to the platform's named mutex and keeps the outcome of the last wait for
 * WaitResult.
 */
#include "common/base/namedmutex.h"

#include "platform/namedmutex.h"

TMutex::TMutex(const std::string& name, bool initialOwner)
    : mutex_(std::make_unique<platform::NamedMutex>(name)) {
    if (!mutex_->Valid())
        waitResult_ = wrError;
    else if (initialOwner)
        Acquire();
}

TMutex::~TMutex() = default;

bool TMutex::Valid() const {
    return mutex_->Valid();
}

bool TMutex::Acquire() {
    // The cast needs the platform's wait codes to have the same numbers as the wr constants.
    waitResult_ = static_cast<std::uint8_t>(mutex_->Wait(kWaitMs));
    return waitResult_ == wrSignaled || waitResult_ == wrAbandoned;
}

void TMutex::Release() {
    mutex_->Release();
}

bool TMutex::Enter() {
    return Acquire();
}

void TMutex::Leave() {
    Release();
}
