/*
 * Implements an event source's connection point: a locked list of sinks, each under a cookie.
 * Advise asks the owner's callback before adding a sink, while Unadvise removes the sink before
 * telling the callback. Sinks hands out a snapshot for firing events, and DisconnectAll ends the
 * point's use by dropping the list and the container link.
 */
#include "platform/connectionpoint.h"

#include <algorithm>

// The container is stored without AddRef, so DisconnectAll must run before it is destroyed;
// GetConnectionPointContainer would otherwise touch a dead object.
TConnectionPoint::TConnectionPoint(IConnectionPointContainer* container, const TGUID& iid,
                                   TConnectEvent onConnect)
    : iid_(iid), onConnect_(std::move(onConnect)), container_(container) {}

HRESULT TConnectionPoint::GetConnectionInterface(TGUID* iid) noexcept {
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) noexcept {
    if (!container)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *container = container_;
    if (!container_)
        return E_UNEXPECTED;
    container_->AddRef();
    return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) noexcept {
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    {
        std::lock_guard guard(lock_);
        if (!container_) // the source has gone
            return CONNECT_E_CANNOTCONNECT;
    }
    // The owner hears of the sink first: when it refuses, nothing was connected.
    if (onConnect_) {
        try {
            // Runs without the lock, so the callback may call Sinks; the new sink is not in that
            // list yet.
            onConnect_(sink, true);
        } catch (...) {
            return CONNECT_E_CANNOTCONNECT;
        }
    }
    std::lock_guard guard(lock_);
    *cookie = nextCookie_++;
    connections_.push_back({*cookie, TComPtr<IUnknown>(sink)});
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(std::uint32_t cookie) noexcept {
    TComPtr<IUnknown> sink;
    {
        std::lock_guard guard(lock_);
        const auto it = std::find_if(connections_.begin(), connections_.end(),
                                     [cookie](const TConnection& c) { return c.cookie == cookie; });
        if (it == connections_.end())
            return CONNECT_E_NOCONNECTION;
        // Moving the reference out keeps the sink alive for the callback and stops the erase from
        // releasing it under the lock.
        sink = std::move(it->sink);
        connections_.erase(it);
    }
    if (onConnect_) {
        try {
            onConnect_(sink.Get(), false);
        } catch (...) {
            return E_UNEXPECTED; // the sink is gone from the point all the same
        }
    }
    return S_OK;
}

// The copies hold their own references, so a caller can call the sinks without the lock, even
// while one of them disconnects.
std::vector<TComPtr<IUnknown>> TConnectionPoint::Sinks() const {
    std::lock_guard guard(lock_);
    std::vector<TComPtr<IUnknown>> sinks;
    sinks.reserve(connections_.size());
    for (const TConnection& c : connections_)
        sinks.push_back(c.sink);
    return sinks;
}

void TConnectionPoint::DisconnectAll() {
    std::vector<TConnection> gone;
    {
        std::lock_guard guard(lock_);
        gone.swap(connections_);
        container_ = nullptr;
    }
    // The references are released here, outside the lock.
}
