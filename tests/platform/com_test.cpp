// The COM-like layer: GUIDs, the variant, reference counting and interfaces, the process's tables
// (running objects, external locks, class objects) and connection points.

#include "platform/com.h"

#include "platform/comregistry.h"
#include "platform/connectionpoint.h"
#include "platform/exception.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The protected destructor stops a holder of the interface pointer from deleting the object, which
// leaves Release as the way to give it up.
class IFirst : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{11111111-2222-3333-4444-555555555555}");
    virtual int First() noexcept = 0;

  protected:
    ~IFirst() = default;
};

class ISecond : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");
    virtual int Second() noexcept = 0;

  protected:
    ~ISecond() = default;
};

// Counts the live objects so a test sees exactly when the last Release frees one.
int liveObjects = 0;

// One object behind two interfaces. Constructor and destructor keep liveObjects in balance, so a
// test can tell a leaked reference (count stays above 0) from an early free (count drops too
// soon).
class TTwoFaced : public TComObject<IFirst, ISecond> {
  public:
    TTwoFaced() { ++liveObjects; }
    int First() noexcept override { return 1; }
    int Second() noexcept override { return 2; }

  protected:
    ~TTwoFaced() override { --liveObjects; }
};

class TFactory : public TComObject<IClassFactory> {
  public:
    // The local pointer holds the new object only for the length of the call. When QueryInterface
    // succeeds, the caller's own reference keeps the object alive; when it fails, the local
    // reference is the last one and the object is freed on return.
    HRESULT CreateInstance(IUnknown* outer, const TGUID& iid, void** object) noexcept override {
        // An outer object is refused before anything is made, so this path leaves no object to
        // clean up.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        const TComPtr<TTwoFaced> made = MakeComObject<TTwoFaced>();
        return made->QueryInterface(iid, object);
    }
    HRESULT LockServer(bool) noexcept override { return S_OK; }
};

constexpr TGUID kClsid = MakeGuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}");

class ComTest : public ::testing::Test {
  protected:
    // The counter is global to the process, so it starts from 0 here even when an earlier test
    // left objects behind.
    void SetUp() override { liveObjects = 0; }
    void TearDown() override {
        // The tables go first because strong entries, external locks and class objects hold
        // references of their own. The test's local pointers are already gone by now, so whatever
        // still counts after this is a leak.
        ResetComTables();
        EXPECT_EQ(liveObjects, 0) << "an object outlived its references";
    }
};

TEST_F(ComTest, GuidTextRoundTripsAndRejectsMalformedText) {
    const TGUID guid = TGUID::Parse("{3bd8705a-1548-4f7f-bc4b-73ea1a067d5a}");
    EXPECT_EQ(guid.D1, 0x3BD8705Au);
    EXPECT_EQ(guid.D2, 0x1548);
    EXPECT_EQ(guid.D3, 0x4F7F);
    // D4 holds the last two groups of the text: bytes 0 and 1 are "bc4b", bytes 2 to 7 are
    // "73ea1a067d5a". Hence the first byte is 0xBC and the eighth 0x5A.
    EXPECT_EQ(guid.D4[0], 0xBC);
    EXPECT_EQ(guid.D4[7], 0x5A);
    // Lower-case digits are accepted but the text always comes back in upper case, so compare
    // GUIDs as values rather than as the text they were read from.
    EXPECT_EQ(guid.ToString(), "{3BD8705A-1548-4F7F-BC4B-73EA1A067D5A}");
    EXPECT_EQ(TGUID::Parse(guid.ToString()), guid);
    EXPECT_TRUE(TGUID{}.IsNull());
    EXPECT_EQ(TGUID{}.ToString(), "{00000000-0000-0000-0000-000000000000}");

    const char* malformed[] = {
        "",
        "3BD8705A-1548-4F7F-BC4B-73EA1A067D5A",    // no braces
        "{3BD8705A-1548-4F7F-BC4B-73EA1A067D5A",   // one brace
        "{3BD8705A-1548-4F7F-BC4B-73EA1A067D5AB}", // a digit too many
        "{3BD8705A_1548-4F7F-BC4B-73EA1A067D5A}",  // wrong separator
        "{3BD8705G-1548-4F7F-BC4B-73EA1A067D5A}",  // not hex
        "{3BD8705A-1548-4F7F-BC4B-73EA1A067D5 }",  // blank
        "{+BD8705A-1548-4F7F-BC4B-73EA1A067D5A}",  // sign
    };
    // Both entry points must reject the same texts: TryParse with an empty result, Parse with an
    // exception.
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TGUID::TryParse(text).has_value());
        EXPECT_THROW(TGUID::Parse(text), Exception);
    }
}

TEST_F(ComTest, NewGuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const TGUID guid = CoCreateGuid();
        // The version number sits in the top four bits of D3. The variant sits in the top two bits
        // of D4[0], which must be binary 10: 0xBC & 0xC0 gives 0x80, for example.
        EXPECT_EQ(guid.D3 >> 12, 4);
        EXPECT_EQ(guid.D4[0] & 0xC0, 0x80);
        seen.insert(guid.ToString());
    }
    // A repeated GUID would collapse in the set and leave fewer than 200 entries.
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(ComTest, VariantConversions) {
    struct Case {
        TVariant value;
        TVariant::Kind kind;
        std::string text;
        bool boolean;
    } cases[] = {
        {TVariant(), TVariant::Kind::Empty, "", false},
        {TVariant(42), TVariant::Kind::Integer, "42", true},
        {TVariant(-7), TVariant::Kind::Integer, "-7", true},
        {TVariant(0), TVariant::Kind::Integer, "0", false},
        {TVariant(true), TVariant::Kind::Boolean, "True", true},
        {TVariant(false), TVariant::Kind::Boolean, "False", false},
        {TVariant("true"), TVariant::Kind::String, "true", true},
        {TVariant("FALSE"), TVariant::Kind::String, "FALSE", false},
        {TVariant("12"), TVariant::Kind::String, "12", true},
    };
    // A string keeps its own spelling ("FALSE"), while a Boolean is written as "True" or "False".
    // The string "12" counts as true because it reads as a number other than zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.GetKind(), c.kind);
        EXPECT_EQ(c.value.ToString(), c.text);
        EXPECT_EQ(c.value.ToBoolean(), c.boolean);
    }
    const TVariant text("Grüße <x/>");
    EXPECT_EQ(text.ToString(), "Grüße <x/>");
    EXPECT_THROW(text.ToBoolean(), Exception) << "a text that is neither a Boolean nor a number";
    EXPECT_EQ(TVariant("+15").ToInteger(), 15);
    EXPECT_EQ(TVariant("-2147483648").ToInteger(), INT32_MIN);
    // True converts to -1, with all bits set, and not to 1, so code that compares the integer with
    // 1 would miss it.
    EXPECT_EQ(TVariant(true).ToInteger(), -1);
    // The whole text must be a number that fits 32 bits. 2147483648 is one above the largest value
    // and throws instead of wrapping to a negative one.
    for (const char* bad : {"", "12x", "x", "2147483648", " 1", "+"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TVariant(bad).ToInteger(), Exception);
    }
}

TEST_F(ComTest, QueryInterfaceAndReferenceCounting) {
    // The temporary pointer to the whole object lets go at the end of this statement, so from here
    // on the reference in first is the only one.
    TComPtr<IFirst> first = TComPtr<TTwoFaced>(MakeComObject<TTwoFaced>()).Query<IFirst>();
    ASSERT_TRUE(first);
    EXPECT_EQ(liveObjects, 1);
    const TComPtr<ISecond> second = first.Query<ISecond>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Second(), 2);
    // One identity: IUnknown from either interface is the same pointer.
    EXPECT_EQ(first.Query<IUnknown>(), second.Query<IUnknown>());

    // Starting from a non-null value proves that a failed QueryInterface clears the pointer rather
    // than leaving it untouched.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(first->QueryInterface(IClassFactory::kIID, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(first->QueryInterface(IFirst::kIID, nullptr), E_POINTER);
    EXPECT_FALSE(first.Query<IClassFactory>());

    // References taken through either interface count for the same object, so dropping the one
    // from IFirst must not free what second still uses.
    first.Reset();
    EXPECT_EQ(liveObjects, 1) << "the second reference keeps it";
}

TEST_F(ComTest, RunningObjectTableStrongAndWeakEntries) {
    IUnknown* found = nullptr;
    EXPECT_EQ(GetActiveObject(kClsid, &found), MK_E_UNAVAILABLE);

    std::uint32_t strongCookie = 0;
    {
        const TComPtr<TTwoFaced> object = MakeComObject<TTwoFaced>();
        ASSERT_EQ(RegisterActiveObject(object->Unknown(), kClsid, ACTIVEOBJECT_STRONG, &strongCookie), S_OK);
    }
    EXPECT_EQ(liveObjects, 1) << "a strong entry holds the object";
    ASSERT_EQ(GetActiveObject(kClsid, &found), S_OK);
    // GetActiveObject hands over a counted reference. Attach takes it without adding another; a
    // plain copy would leave one too many and fail the check in TearDown.
    const TComPtr<IFirst> first = TComPtr<IUnknown>::Attach(found).Query<IFirst>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->First(), 1);

    // A weak entry registered later is found first and holds nothing.
    const TComPtr<TTwoFaced> weak = MakeComObject<TTwoFaced>();
    // Since a weak entry holds nothing, weak itself has to stay alive until its cookie is revoked
    // below.
    std::uint32_t weakCookie = 0;
    ASSERT_EQ(RegisterActiveObject(weak->Unknown(), kClsid, ACTIVEOBJECT_WEAK, &weakCookie), S_OK);
    EXPECT_NE(weakCookie, strongCookie);
    ASSERT_EQ(GetActiveObject(kClsid, &found), S_OK);
    EXPECT_EQ(found, weak->Unknown());
    // The reference returned is counted even when the entry is weak, so it has to be given back.
    found->Release();

    EXPECT_EQ(RevokeActiveObject(weakCookie), S_OK);
    EXPECT_EQ(RevokeActiveObject(weakCookie), E_INVALIDARG);
    EXPECT_EQ(RevokeActiveObject(strongCookie), S_OK);
    EXPECT_EQ(GetActiveObject(kClsid, &found), MK_E_UNAVAILABLE);
}

TEST_F(ComTest, ExternalLocksKeepAnObjectUntilTheLastUnlockOrDisconnect) {
    // This plain pointer holds no reference. It may be used only while a lock or a table entry
    // keeps the object alive, and not after the call that frees it.
    TTwoFaced* raw = nullptr;
    {
        const TComPtr<TTwoFaced> object = MakeComObject<TTwoFaced>();
        raw = object.Get();
        ASSERT_EQ(CoLockObjectExternal(raw->Unknown(), true, true), S_OK);
        ASSERT_EQ(CoLockObjectExternal(raw->Unknown(), true, true), S_OK);
    }
    EXPECT_EQ(liveObjects, 1);
    // Locks are counted: two were taken, so the first unlock leaves one and only the second frees
    // the object.
    CoLockObjectExternal(raw->Unknown(), false, true);
    EXPECT_EQ(liveObjects, 1) << "one lock is still held";
    CoLockObjectExternal(raw->Unknown(), false, true);
    EXPECT_EQ(liveObjects, 0);

    // Without last-unlock-releases the reference stays until the object is disconnected, which also
    // drops its running-object entries.
    {
        const TComPtr<TTwoFaced> object = MakeComObject<TTwoFaced>();
        raw = object.Get();
        CoLockObjectExternal(raw->Unknown(), true, false);
        std::uint32_t cookie = 0;
        RegisterActiveObject(raw->Unknown(), kClsid, ACTIVEOBJECT_STRONG, &cookie);
    }
    CoLockObjectExternal(raw->Unknown(), false, false);
    EXPECT_EQ(liveObjects, 1);
    EXPECT_EQ(CoDisconnectObject(raw->Unknown()), S_OK);
    EXPECT_EQ(liveObjects, 0);
    IUnknown* found = nullptr;
    EXPECT_EQ(GetActiveObject(kClsid, &found), MK_E_UNAVAILABLE);
}

TEST_F(ComTest, ClassObjectsMakeInstances) {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, IFirst::kIID, &object), REGDB_E_CLASSNOTREG);

    std::uint32_t cookie = 0;
    {
        // The registration keeps its own reference to the factory, which is why creating instances
        // still works after this block ends.
        const TComPtr<TFactory> factory = MakeComObject<TFactory>();
        ASSERT_EQ(CoRegisterClassObject(kClsid, factory.Get(), &cookie), S_OK);
    }
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, ISecond::kIID, &object), S_OK);
    // The cast is right only because the interface asked for was ISecond: the void pointer holds
    // exactly that interface's address, and the two interfaces of one object have different ones.
    const TComPtr<ISecond> second = TComPtr<ISecond>::Attach(static_cast<ISecond*>(object));
    EXPECT_EQ(second->Second(), 2);
    EXPECT_EQ(CoCreateInstance(kClsid, second.Get(), IFirst::kIID, &object), CLASS_E_NOAGGREGATION);
    // Here the factory does make an object, finds that it lacks the interface and drops it again.
    // A leak on this path would show in TearDown.
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, IClassFactory::kIID, &object), E_NOINTERFACE);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, IFirst::kIID, &object), REGDB_E_CLASSNOTREG);
}

class TContainer : public TComObject<IConnectionPointContainer> {
  public:
    HRESULT FindConnectionPoint(const TGUID&, IConnectionPoint**) noexcept override { return E_NOTIMPL; }
};

TEST_F(ComTest, ConnectionPointAdviseUnadvise) {
    const TComPtr<TContainer> container = MakeComObject<TContainer>();
    std::vector<std::pair<IUnknown*, bool>> heard;
    bool refuse = false;
    // The callback captures heard and refuse by reference, so both are declared before the point
    // and outlive it. An exception thrown in it reaches the caller of Advise as
    // CONNECT_E_CANNOTCONNECT.
    const TComPtr<TConnectionPoint> point =
        MakeComObject<TConnectionPoint>(container.Get(), IFirst::kIID, [&](IUnknown* sink, bool connecting) {
            if (connecting && refuse)
                throw Exception("refused");
            heard.emplace_back(sink, connecting);
        });

    TGUID iid;
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IFirst::kIID);
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, container.Get());
    back->Release();

    const TComPtr<TTwoFaced> a = MakeComObject<TTwoFaced>();
    const TComPtr<TTwoFaced> b = MakeComObject<TTwoFaced>();
    std::uint32_t ca = 0, cb = 0, ca2 = 0;
    ASSERT_EQ(point->Advise(a->Unknown(), &ca), S_OK);
    ASSERT_EQ(point->Advise(b->Unknown(), &cb), S_OK);
    // The same sink may connect more than once. Each connection gets its own cookie and its own
    // place in Sinks, so a and b make three entries.
    ASSERT_EQ(point->Advise(a->Unknown(), &ca2), S_OK);
    EXPECT_NE(ca, ca2);
    EXPECT_EQ(point->Sinks().size(), 3u);
    EXPECT_EQ(point->Advise(nullptr, &ca), E_POINTER);

    refuse = true;
    // The value 99 shows that a refused Advise sets the cookie to 0.
    std::uint32_t refused = 99;
    EXPECT_EQ(point->Advise(b->Unknown(), &refused), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(point->Sinks().size(), 3u);

    EXPECT_EQ(point->Unadvise(cb), S_OK);
    EXPECT_EQ(point->Unadvise(cb), CONNECT_E_NOCONNECTION);
    // Three accepted connections and one disconnection make four. The null sink, the refused one
    // and the second Unadvise of cb add nothing, the refused one because the callback throws
    // before it records.
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard.back(), std::make_pair(b->Unknown(), false));

    point->DisconnectAll();
    EXPECT_TRUE(point->Sinks().empty());
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Advise(a->Unknown(), &ca), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->GetConnectionPointContainer(&back), E_UNEXPECTED);
}

} // namespace
