#pragma once

#include "platform/com.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class IConnectionPoint;

// An event source offers its connection points through this interface.
class IConnectionPointContainer : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    // slot 3: the connection point for the sink interface iid; CONNECT_E_NOCONNECTION when none.
    virtual HRESULT FindConnectionPoint(const TGUID& iid, IConnectionPoint** point) noexcept = 0;

  protected:
    ~IConnectionPointContainer() = default;
};

// One outgoing interface of an event source: sinks connect with Advise and leave with Unadvise.
class IConnectionPoint : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    // slot 3: the sink interface of this point.
    virtual HRESULT GetConnectionInterface(TGUID* iid) noexcept = 0;
    // slot 4: the container, with a reference added; E_UNEXPECTED once the source is gone.
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept = 0;
    // slot 5: connects sink; cookie receives the number that Unadvise takes.
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) noexcept = 0;
    // slot 6: CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual HRESULT Unadvise(std::uint32_t cookie) noexcept = 0;

  protected:
    ~IConnectionPoint() = default;
};

// A multi-cast connection point. It keeps each connected sink (with a reference) under its cookie
// and tells its owner of each connection and disconnection through the callback given at creation,
// called on the connecting thread, outside the point's lock. A callback that raises refuses the
// connection (Advise answers CONNECT_E_CANNOTCONNECT); one raising at disconnection makes Unadvise
// answer E_UNEXPECTED, the sink being disconnected all the same.
class TConnectionPoint : public TComObject<IConnectionPoint> {
  public:
    using TConnectEvent = std::function<void(IUnknown* sink, bool connecting)>;

    TConnectionPoint(IConnectionPointContainer* container, const TGUID& iid, TConnectEvent onConnect);

    HRESULT GetConnectionInterface(TGUID* iid) noexcept override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) noexcept override;
    HRESULT Unadvise(std::uint32_t cookie) noexcept override;

    // The connected sinks in connection order (references of their own).
    std::vector<TComPtr<IUnknown>> Sinks() const;
    // Disconnects every sink (the source is going away); the container link is dropped too, and
    // later Advise calls are refused. The owner's callback is not called.
    void DisconnectAll();

  private:
    struct TConnection {
        std::uint32_t cookie;
        TComPtr<IUnknown> sink;
    };

    const TGUID iid_;
    const TConnectEvent onConnect_;
    mutable std::mutex lock_;
    IConnectionPointContainer* container_; // not counted: the container owns this point
    std::uint32_t nextCookie_ = 1;
    std::vector<TConnection> connections_;
};
