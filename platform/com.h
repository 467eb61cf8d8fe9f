#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// A small COM-like object model for the interfaces that cross module boundaries (plug-ins, the
// automation object, event sinks, the shell extension): interfaces are abstract classes whose
// virtual methods keep a fixed slot order, slots 0-2 being QueryInterface, AddRef and Release;
// objects count their references and free themselves on the last Release; results are HRESULT
// codes. No C++ exception crosses an interface call: every method is noexcept and an
// implementation catches what it raises and answers with an error result.
//
// Interfaces have no virtual destructor: an object is freed by its own Release, never deleted
// through an interface pointer (the destructor of the interface is protected).

// ---- result codes ----------------------------------------------------------------------------

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

// A short text for a result code ("Interface not supported", ...), used in exception messages.
std::string HResultText(HRESULT hr);

// The 16-bit Boolean of the interfaces: 0 false, -1 true; any non-zero value counts as true.
using WordBool = std::int16_t;
inline constexpr WordBool kWordTrue = -1;
inline constexpr WordBool kWordFalse = 0;
constexpr WordBool ToWordBool(bool value) {
    return value ? kWordTrue : kWordFalse;
}

// ---- GUIDs -----------------------------------------------------------------------------------

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::uint8_t D4[8] = {};

    // Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case; braces required).
    // In a constant expression a malformed text does not compile.
    static constexpr std::optional<TGUID> TryParse(std::string_view text);
    // The same; raises Exception "Invalid GUID string" on a malformed text.
    static TGUID Parse(std::string_view text);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
    std::string ToString() const;
    constexpr bool IsNull() const { return *this == TGUID{}; }

    friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
        if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.D4[i] != b.D4[i])
                return false;
        return true;
    }
};

namespace comdetail {
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// Reads count hex digits at text[pos]; -1 when one is not a hex digit.
constexpr std::int64_t HexField(std::string_view text, std::size_t pos, std::size_t count) {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexValue(text[pos + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}
} // namespace comdetail

constexpr std::optional<TGUID> TGUID::TryParse(std::string_view text) {
    // {12345678-1234-1234-1234-123456789012}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    TGUID guid;
    const std::int64_t d1 = comdetail::HexField(text, 1, 8);
    const std::int64_t d2 = comdetail::HexField(text, 10, 4);
    const std::int64_t d3 = comdetail::HexField(text, 15, 4);
    if (d1 < 0 || d2 < 0 || d3 < 0)
        return std::nullopt;
    guid.D1 = static_cast<std::uint32_t>(d1);
    guid.D2 = static_cast<std::uint16_t>(d2);
    guid.D3 = static_cast<std::uint16_t>(d3);
    constexpr std::size_t offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        const std::int64_t b = comdetail::HexField(text, offsets[i], 2);
        if (b < 0)
            return std::nullopt;
        guid.D4[i] = static_cast<std::uint8_t>(b);
    }
    return guid;
}

// A GUID constant from its text, checked at compile time.
consteval TGUID MakeGuid(std::string_view text) {
    const std::optional<TGUID> guid = TGUID::TryParse(text);
    if (!guid)
        throw "malformed GUID text"; // not a constant expression: the build stops here
    return *guid;
}

// A new random GUID (version 4, variant 1) from the kernel's random source.
TGUID CoCreateGuid();

// ---- IUnknown ----------------------------------------------------------------------------------

class IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{00000000-0000-0000-C000-000000000046}");

    // slot 0: *object receives the interface asked for, with a reference added; E_NOINTERFACE and
    // nullptr when the object has none.
    virtual HRESULT QueryInterface(const TGUID& iid, void** object) noexcept = 0;
    // slot 1, slot 2: the new count (for diagnostics only).
    virtual std::uint32_t AddRef() noexcept = 0;
    virtual std::uint32_t Release() noexcept = 0;

  protected:
    ~IUnknown() = default;
};

// A counted reference to an interface. Copying adds a reference; destruction releases it.
template <class T> class TComPtr {
  public:
    TComPtr() noexcept = default;
    TComPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own to p.
    TComPtr(T* p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    TComPtr(const TComPtr& other) noexcept : TComPtr(other.p_) {}
    TComPtr(TComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~TComPtr() { Reset(); }
    TComPtr& operator=(TComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // Adopts p without adding a reference (p came with one, e.g. from QueryInterface).
    static TComPtr Attach(T* p) noexcept {
        TComPtr result;
        result.p_ = p;
        return result;
    }
    // Gives up the pointer without releasing it.
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const TComPtr& a, const TComPtr& b) noexcept { return a.p_ == b.p_; }

    // The object's interface U (by U::kIID); empty when it has none.
    template <class U> TComPtr<U> Query() const noexcept {
        if (!p_)
            return {};
        void* object = nullptr;
        if (Failed(p_->QueryInterface(U::kIID, &object)) || !object)
            return {};
        return TComPtr<U>::Attach(static_cast<U*>(object));
    }

  private:
    T* p_ = nullptr;
};

// The implementation base of an object offering the listed interfaces (each with a static kIID):
// QueryInterface over them (IUnknown answers with the first), an atomic reference count and
// self-deletion on the last Release. An object starts with no reference: hand it to a TComPtr
// (or AddRef it) at once. A derived class may answer further interfaces through QueryOther.
template <class First, class... Rest> class TComObject : public First, public Rest... {
  public:
    HRESULT QueryInterface(const TGUID& iid, void** object) noexcept override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IUnknown::kIID)
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        else
            *object = Find<First, Rest...>(iid);
        if (!*object)
            *object = QueryOther(iid);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() noexcept override {
        const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // This object as its IUnknown (no reference added).
    IUnknown* Unknown() noexcept { return static_cast<IUnknown*>(static_cast<First*>(this)); }

  protected:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;
    virtual ~TComObject() = default;

    // Further interfaces of a derived class (no reference added; QueryInterface adds it).
    virtual void* QueryOther(const TGUID&) noexcept { return nullptr; }

  private:
    template <class I, class... More> void* Find(const TGUID& iid) noexcept {
        if (iid == I::kIID)
            return static_cast<I*>(this);
        if constexpr (sizeof...(More) > 0)
            return Find<More...>(iid);
        else
            return nullptr;
    }

    std::atomic<std::uint32_t> refs_{0};
};

// Makes an object of class T and hands back its first counted reference.
template <class T, class... Args> TComPtr<T> MakeComObject(Args&&... args) {
    return TComPtr<T>(new T(std::forward<Args>(args)...));
}

// ---- the small variant ---------------------------------------------------------------------------

// The values that travel in the interfaces' variants: nothing, a 32-bit integer, a Boolean or a
// UTF-8 text. Conversions to text follow the automation rules the callers rely on: empty gives "",
// a number its decimal form, a Boolean "True" or "False".
class TVariant {
  public:
    enum class Kind { Empty, Integer, Boolean, String };

    TVariant() = default;
    TVariant(std::int32_t value) : value_(value) {}
    TVariant(bool value) : value_(value) {}
    TVariant(std::string value) : value_(std::move(value)) {}
    TVariant(const char* value) : value_(std::string(value)) {}

    Kind GetKind() const { return static_cast<Kind>(value_.index()); }
    bool IsEmpty() const { return GetKind() == Kind::Empty; }
    void Clear() { value_ = std::monostate{}; }

    std::string ToString() const&;
    // The same, taking a text out of a variant that is not used any more (no copy of a long text).
    std::string ToString() &&;
    // A string holding a decimal number converts; otherwise raises Exception "Could not convert
    // variant to integer".
    std::int32_t ToInteger() const;
    bool ToBoolean() const;

    friend bool operator==(const TVariant& a, const TVariant& b) { return a.value_ == b.value_; }

  private:
    std::variant<std::monostate, std::int32_t, bool, std::string> value_;
};
