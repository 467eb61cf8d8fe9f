/*
 * Holds account credentials, keys and transfer counters in a memory block shared between
 * processes, and mirrors that block to an encoded text file. Reads come straight from the block; a
 * change is written into the block first, and ToLockBox then rewrites the whole file from it. The
 * process that creates the block fills it through LoadBlock, which FromLockBox reuses for a
 * reload. When no file exists yet, constructing the lock box starts a background key thread, and
 * Populate collects its result at registration. Process-local state sits in one Module object, and
 * CloseLockbox takes it apart in a fixed order.
 */
#include "common/settings/lockbox.h"

#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/base/namedmutex.h"
#include "common/base/pathinfo.h"
#include "common/crypto/bkpwdgen.h"
#include "common/crypto/vxsecurity.h"
#include "common/settings/blockfields.h"
#include "common/settings/machineid.h"
#include "common/settings/settingsblock.h"
#include "common/settings/transportsettings.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/services.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace lockboxlayout;
namespace bf = blockfields;

namespace {

const char kBlockName[] = "QuorvelLockbox";
const char kMutexName[] = "LockboxMutex";

// Makes the key pair in the background; the unit's two key texts receive the result.
class TCreateKeyThread : public TFPThread {
  protected:
    void Execute() override;
};

// Declared ahead of its body because TLockboxBlock::Initialise calls it.
void LoadBlock(unsigned char* p, const std::string& userFile);

// The lock box's block, with the user file it was read from: the file is the user's at the time
// the block is mapped in this process, kept until the block is closed.
class TLockboxBlock final : public TSettingsBlock {
  public:
    TLockboxBlock() : TSettingsBlock(kBlockName, kSize, nullptr, kMutexName) {}

    // Data() comes first so that the block is mapped and Opening has set the path. The path is
    // then copied under the open lock, because Closed clears it.
    std::string UserFile() {
        Data();
        std::lock_guard<std::mutex> g(OpenLock());
        return userFile_;
    }

  private:
    // Initialise loads from userFile_, so this has to have run before it.
    void Opening() override { userFile_ = PathInfo().GetUserFile(); }
    void Closed() override { userFile_.clear(); }

    // FromLockBox in the process that creates the block.
    void Initialise(unsigned char* p) override {
        try {
            LoadBlock(p, userFile_);
        } catch (const std::exception& e) {
            // The block keeps what was read; the log-on check then finds what is missing.
            LogException("TLockbox.FromLockBox", e);
        }
    }

    std::string userFile_;
};

// The unit's state. Lock order: the block's open lock before keyLock; the named mutex is taken by
// the file operations only, never while either is held by the same operation's caller.
struct Module {
    TLockboxBlock block;

    // Guards keyMaker, keyThread and the two key texts. It is never held while a key pair is being
    // made or a thread is waited for, since the key thread takes it too.
    std::mutex keyLock;
    TKeyPairMaker keyMaker;
    std::unique_ptr<TCreateKeyThread> keyThread;
    std::string privateKey, publicKey; // made by the key thread

    std::mutex instanceLock;
    std::unique_ptr<TLockbox> instance;
};

Module& M() {
    // Allocated on first use and never deleted, so code that runs late in process exit still finds
    // valid locks.
    static auto* m = new Module();
    return *m;
}

// Hands out a copy, so the slow key making runs without keyLock. A maker installed later does not
// affect a run that has already fetched its own.
TKeyPairMaker KeyMaker() {
    std::lock_guard<std::mutex> g(M().keyLock);
    if (M().keyMaker)
        return M().keyMaker;
    return [](std::string& priv, std::string& pub) { return VXCreateKeyPair(priv, pub); };
}

void TCreateKeyThread::Execute() {
    try {
        std::string priv, pub;
        // Works on local texts and publishes both under one lock, so a reader never gets half a
        // pair.
        KeyMaker()(priv, pub);
        std::lock_guard<std::mutex> g(M().keyLock);
        M().privateKey = priv;
        M().publicKey = pub;
    } catch (const std::exception& e) {
        // The exception ends here and the two key texts stay as they were, normally empty.
        // Populate takes empty texts as failure and makes a pair itself.
        LogException("TCreateKeyThread.Execute", e);
    }
}

// Runs one operation; an exception is logged as "Exception in <name> <message>" and raised again.
template <class F> auto Logged(const char* name, F&& body) {
    // Calls nest: when ToLockBox fails inside SetPassword, the same exception is logged under both
    // names before it reaches the caller.
    try {
        return body();
    } catch (const std::exception& e) {
        LogException(name, e);
        throw;
    }
}

// Each value is one line of the file: line breaks would shift every line after it.
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// Accepts CR LF, LF and CR as line ends and keeps empty lines, because a line's position decides
// its field. "a\r\n\nb" gives "a", "" and "b"; "a\r\n" gives just "a", with no empty line after
// it.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    // True while the current line has characters but no line end yet, so a last line without one
    // is still returned.
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            // CR LF is one line end; counted as two, it would add an empty line and shift the
            // fields after it.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open)
        lines.push_back(line);
    return lines;
}

// The whole text must be a number that fits 32 bits, otherwise the result is 0: "12x", "" and
// "99999999999" all give 0. from_chars does not take a leading plus sign, so it is skipped first
// and "+12" gives 12.
std::int32_t ToInt(const std::string& text) {
    std::int32_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+')
        ++b;
    auto [ptr, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && ptr == e ? v : 0;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::atomic<TLockbox::TCounterReadHook> g_counterReadHook{nullptr};

void CounterRead() {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // swaps the hook in between.
    if (const TLockbox::TCounterReadHook hook = g_counterReadHook.load(std::memory_order_acquire))
        hook();
}

// Taking the lock can fail without an exception, so each user of the named mutex checks here
// before touching the file or the usage counter.
void RequireLock(const TMutexLock& lock) {
    if (!lock.Held())
        throw Exception("The mutex LockboxMutex could not be taken");
}

// FromLockBox on a given view (the creator loads the block before anyone else can map it).
void LoadBlock(unsigned char* p, const std::string& userFile) {
    // Clears the text fields, which are all the bytes before DataRemaining; the two counters get
    // their own defaults next. These values are what remains when there is no file or when loading
    // stops early.
    std::memset(p, 0, kDataRemaining);
    bf::WriteInt32(p, kDataRemaining, kDataRemainingUnknown);
    bf::WriteInt32(p, kTransferredSincePoll, 0);

    TMutex mutex(kMutexName);
    TMutexLock lock(mutex);
    RequireLock(lock);
    // No file is the normal state before registration, not an error: the texts stay empty and the
    // allowance stays unknown.
    if (!FileExists(userFile))
        return;
    std::string bytes;
    if (!platform::ReadWholeFile(userFile, bytes))
        throw Exception("Cannot read " + userFile);
    std::string text;
    try {
        text = VXInternalDecodeString(bytes);
    } catch (const Exception&) {
        text.clear(); // a file that does not decode holds no lines
    }
    LoadLockboxText(p, text);
}

unsigned char* Data() {
    return M().block.Data();
}

std::string UserFile() {
    return M().block.UserFile();
}

} // namespace

void LoadLockboxText(unsigned char* block, const std::string& text) {
    unsigned char* p = block;
    const std::vector<std::string> lines = SplitLines(text);
    struct Field {
        std::size_t offset;
        std::size_t width;
        bool shortString;
    };
    // The order is the line order of the file and must match the array in ToLockBox. The flag
    // picks the storage form: length byte first, or zero-terminated.
    static const Field kFields[8] = {
        {kPassword, kPasswordWidth, true},           {kImageHash, kImageHashWidth, true},
        {kValidationString, kValidationWidth, true}, {kServerKey, kKeyFieldSize, false},
        {kPublicKey, kKeyFieldSize, false},          {kPrivateKey, kPrivateKeyFieldSize, false},
        {kDiscoveryKey1, kDiscoveryKeyWidth, true},  {kDiscoveryKey2, kDiscoveryKeyWidth, true},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        // Checked field by field, so a text of 5 lines stores the first five fields and raises at
        // the sixth.
        if (i >= lines.size())
            throw Exception("The lock box file ends at line " + std::to_string(lines.size()) +
                            "; it needs at least 8 lines");
        if (kFields[i].shortString)
            bf::WriteShortString(p, kFields[i].offset, kFields[i].width, lines[i]);
        else
            bf::WriteCharField(p, kFields[i].offset, kFields[i].width, lines[i]);
    }
    // Exactly 8 lines leave both counters as they were. With 9, DataRemaining is stored before the
    // exception; lines after the tenth are ignored.
    if (lines.size() > 8) {
        bf::WriteInt32(p, kDataRemaining, ToInt(lines[8]));
        if (lines.size() < 10)
            throw Exception("The lock box file ends at line 9; the counters need 10 lines");
        bf::WriteInt32(p, kTransferredSincePoll, ToInt(lines[9]));
    }
}

// An empty function brings back VXCreateKeyPair, since KeyMaker tests for one.
void SetKeyPairMaker(TKeyPairMaker maker) {
    std::lock_guard<std::mutex> g(M().keyLock);
    M().keyMaker = std::move(maker);
}

void OpenLockbox() {
    Data();
}

// The order matters: the key thread must have ended before the key texts are cleared, or it could
// fill them again, and the block goes last. References obtained from Lockbox() are dead
// afterwards; the next call makes a new object.
void CloseLockbox() {
    Module& m = M();
    std::unique_ptr<TLockbox> instance;
    {
        std::lock_guard<std::mutex> g(m.instanceLock);
        instance = std::move(m.instance);
    }
    instance.reset();
    std::unique_ptr<TCreateKeyThread> thread;
    {
        std::lock_guard<std::mutex> g(m.keyLock);
        thread = std::move(m.keyThread);
    }
    // Waited for outside keyLock, because Execute needs that lock to store its result and would
    // otherwise never finish.
    if (thread)
        thread->WaitFor();
    thread.reset();
    {
        std::lock_guard<std::mutex> g(m.keyLock);
        m.privateKey.clear();
        m.publicKey.clear();
    }
    m.block.Close();
}

TLockbox& Lockbox() {
    try {
        Module& m = M();
        // Held during construction too, so two threads cannot make two lock boxes. The constructor
        // takes keyLock and opens the block, so Lockbox() must not be called with either of their
        // locks held. If construction throws, the instance stays empty and the next call tries
        // again.
        std::lock_guard<std::mutex> g(m.instanceLock);
        if (!m.instance)
            m.instance.reset(new TLockbox());
        return *m.instance;
    } catch (const std::exception& e) {
        LogException("function Lockbox", e);
        throw;
    }
}

TLockbox::TLockbox() {
    TraceLog("TLockbox.Create in");
    Logged("TLockBox.Create", [&] {
        const std::string userFile = UserFile();
        if (!FileExists(userFile)) {
            try {
                auto thread = std::make_unique<TCreateKeyThread>();
                // The unique_ptr in Module owns the thread object; freeing itself as well would
                // delete it twice.
                thread->FreeOnTerminate = false;
                TCreateKeyThread* started = thread.get();
                {
                    std::lock_guard<std::mutex> g(M().keyLock);
                    M().keyThread = std::move(thread);
                }
                // Started only after it is stored, so Populate and CloseLockbox can find and wait
                // for any running thread.
                started->Resume();
            } catch (const std::exception& e) {
                LogException("CreatePublicPrivateKeys", e);
                throw;
            }
        }
        return 0;
    });
    TraceLog("TLockbox.Create out");
}

TLockbox::~TLockbox() {
    TraceLog("TLockbox.Destroy in");
    TraceLog("TLockbox.Destroy out");
}

// This and the text getters below read the shared block afresh on each call, so a value changed by
// another process shows up without a reload.
std::string TLockbox::GetPassword() {
    return Logged("TLockbox.GetPassword",
                  [] { return bf::ReadShortString(Data(), kPassword, kPasswordWidth); });
}
std::string TLockbox::GetImageHash() {
    return Logged("TLockbox.GetImageHash",
                  [] { return bf::ReadShortString(Data(), kImageHash, kImageHashWidth); });
}
std::string TLockbox::GetValidationString() {
    return Logged("TLockbox.GetValidationString",
                  [] { return bf::ReadShortString(Data(), kValidationString, kValidationWidth); });
}
std::string TLockbox::GetPublicKey() {
    return Logged("TLockbox.GetPublicKey",
                  [] { return bf::ReadCharField(Data(), kPublicKey, kKeyFieldSize); });
}
std::string TLockbox::GetPrivateKey() {
    return Logged("TLockbox.GetPrivateKey",
                  [] { return bf::ReadCharField(Data(), kPrivateKey, kPrivateKeyFieldSize); });
}
std::string TLockbox::GetDiscoveryKey1() {
    return Logged("TLockbox.GetDiscoveryKey1",
                  [] { return bf::ReadShortString(Data(), kDiscoveryKey1, kDiscoveryKeyWidth); });
}
std::string TLockbox::GetDiscoveryKey2() {
    return Logged("TLockbox.GetDiscoveryKey2",
                  [] { return bf::ReadShortString(Data(), kDiscoveryKey2, kDiscoveryKeyWidth); });
}
std::int32_t TLockbox::GetDataRemaining() {
    return bf::ReadInt32(Data(), kDataRemaining);
}
std::int32_t TLockbox::GetTransferredSincePoll() {
    std::int32_t n = 0;
    {
        // The block is mapped before the mutex is taken, because mapping it for the first time can
        // run LoadBlock, which takes the same mutex.
        unsigned char* p = Data();
        TMutex mutex(kMutexName);
        TMutexLock lock(mutex);
        RequireLock(lock);
        n = bf::ReadInt32(p, kTransferredSincePoll);
    }
    CounterRead();
    return n;
}

void TLockbox::SetCounterReadHook(TCounterReadHook hook) {
    g_counterReadHook.store(hook, std::memory_order_release);
}

void TLockbox::SetPassword(const std::string& hash) {
    Logged("TLockbox.SetPassword", [&] {
        bf::WriteShortString(Data(), kPassword, kPasswordWidth, OneLine(hash));
        ToLockBox();
        return 0;
    });
}

void TLockbox::SetDataRemaining(std::int32_t n) {
    Logged("TLockbox.SetDataRemaining", [&] {
        bf::WriteInt32(Data(), kDataRemaining, n);
        ToLockBox();
        return 0;
    });
}

// ToLockBox takes "LockboxMutex" again while the callers here already hold it, so this relies on
// the mutex admitting the thread that owns it.
void TLockbox::StoreTransferred(std::int32_t n) {
    bf::WriteInt32(Data(), kTransferredSincePoll, n);
    ToLockBox();
}

// Runs on the calling thread after the mutex is released. The count is passed in, not read again,
// so the handler hears what this call stored.
void TLockbox::NotifyTransferred(std::int32_t n) {
    if (!OnChange)
        return;
    // Whole days in either direction: a difference of 1.75 or -1.75 days gives 1.
    const int days = static_cast<int>(std::trunc(std::fabs(Now() - TTransportSettings::GetServerTime())));
    // The usage is subtracted only for the event; the stored allowance does not change. 1000 left
    // and 300 used reports 700, while 100 left and 300 used reports -200. The subtraction is done
    // in 64 bits.
    const std::int32_t remaining =
        static_cast<std::int32_t>(static_cast<std::int64_t>(bf::ReadInt32(Data(), kDataRemaining)) - n);
    OnChange(this, days, remaining, TTransportSettings::GetDataAllowance());
}

void TLockbox::SetTransferredSincePoll(std::int32_t n) {
    Logged("TLockbox.SetTransferredSincePoll", [&] {
        {
            TMutex mutex(kMutexName);
            TMutexLock lock(mutex);
            RequireLock(lock);
            // Stores the number as given, without the limits that Add and Deduct apply.
            StoreTransferred(n);
        }
        NotifyTransferred(n);
        return 0;
    });
}

void TLockbox::AddTransferredSincePoll(std::int64_t bytes) {
    Logged("TLockbox.AddTransferredSincePoll", [&] {
        std::int32_t n = 0;
        {
            unsigned char* p = Data();
            TMutex mutex(kMutexName);
            TMutexLock lock(mutex);
            RequireLock(lock);
            // Summed in 64 bits so the limit below can see an overrun: 2147483000 plus 1000 is
            // 2147484000, stored as 2147483647. A negative stored counter counts as 0.
            const std::int64_t sum = std::int64_t{std::max(bf::ReadInt32(p, kTransferredSincePoll), 0)} +
                                     std::max<std::int64_t>(bytes, 0);
            CounterRead();
            n = static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
            StoreTransferred(n);
        }
        NotifyTransferred(n);
        return 0;
    });
}

void TLockbox::DeductTransferredSincePoll(std::int32_t reported) {
    Logged("TLockbox.DeductTransferredSincePoll", [&] {
        std::int32_t n = 0;
        {
            unsigned char* p = Data();
            TMutex mutex(kMutexName);
            TMutexLock lock(mutex);
            RequireLock(lock);
            // If 5000 was reported and 1200 arrived meanwhile, the counter stands at 6200 and 1200
            // stays. Reporting more than is stored gives a negative result, raised to 0 below; a
            // negative report takes nothing off.
            const std::int64_t left =
                std::int64_t{bf::ReadInt32(p, kTransferredSincePoll)} - std::max<std::int64_t>(reported, 0);
            CounterRead();
            n = static_cast<std::int32_t>(std::max<std::int64_t>(left, 0));
            StoreTransferred(n);
        }
        NotifyTransferred(n);
        return 0;
    });
}

void TLockbox::Populate(const std::string& passwordHash, const std::string& validationString,
                        const std::string& serverKey) {
    TraceLog("TLockbox.Populate in");
    Logged("TLockbox.Populate", [&] {
        unsigned char* p = Data();
        Module& m = M();
        std::string priv, pub;
        std::unique_ptr<TCreateKeyThread> thread;
        {
            std::lock_guard<std::mutex> g(m.keyLock);
            // Moving the thread out means its pair is used by one registration only; a later
            // Populate finds no thread and keeps the pair in the block.
            thread = std::move(m.keyThread);
        }
        if (thread) {
            // Blocks until the background run ends, which also makes its result final before it is
            // copied.
            thread->WaitFor();
            thread.reset();
            std::lock_guard<std::mutex> g(m.keyLock);
            priv = m.privateKey;
            pub = m.publicKey;
        } else {
            priv = GetPrivateKey();
            pub = GetPublicKey();
        }
        // Never an account without its identity: when the background run failed, or there was no
        // pair, make one now, and give up before anything is stored when that fails too.
        if (priv.empty() || pub.empty()) {
            // Half a pair is dropped, so an old private key is never stored beside a new public
            // one.
            priv.clear();
            pub.clear();
            if (!KeyMaker()(priv, pub) || priv.empty() || pub.empty())
                throw Exception("No key pair could be made for the lock box");
        }
        bf::WriteShortString(p, kPassword, kPasswordWidth, OneLine(passwordHash));
        bf::WriteShortString(p, kValidationString, kValidationWidth, OneLine(validationString));
        bf::WriteShortString(p, kImageHash, kImageHashWidth, MachineId());
        bf::WriteCharField(p, kServerKey, kKeyFieldSize, OneLine(serverKey));
        bf::WriteCharField(p, kPrivateKey, kPrivateKeyFieldSize, OneLine(priv));
        bf::WriteCharField(p, kPublicKey, kKeyFieldSize, OneLine(pub));
        // Saves the account before the discovery keys are made, so a failure there does not lose
        // the registration. CreateDiscoveryKeys then writes the file a second time.
        ToLockBox();
        CreateDiscoveryKeys();
        return 0;
    });
    TraceLog("TLockbox.Populate out");
}

void TLockbox::CreateDiscoveryKeys() {
    TraceLog("TLockbox.CreateDiscoveryKeys in");
    Logged("TLockbox.CreateDiscoveryKeys", [&] {
        // Both keys are made before either is stored, so an exception from GenerateKey leaves the
        // old two in place.
        const std::string key1 = GenerateKey();
        const std::string key2 = GenerateKey();
        unsigned char* p = Data();
        bf::WriteShortString(p, kDiscoveryKey1, kDiscoveryKeyWidth, key1);
        bf::WriteShortString(p, kDiscoveryKey2, kDiscoveryKeyWidth, key2);
        ToLockBox();
        return 0;
    });
    TraceLog("TLockbox.CreateDiscoveryKeys out");
}

void TLockbox::FromLockBox() {
    Logged("TLockbox.FromLockBox", [&] {
        // Resets the block before reading, so if this raises, the block holds defaults plus
        // whatever lines were stored, for every process that maps it.
        LoadBlock(Data(), UserFile());
        return 0;
    });
}

void TLockbox::ToLockBox() {
    Logged("TLockbox.ToLockBox", [&] {
        // Block and path are fetched before the mutex, since a first mapping may itself load the
        // file under it.
        unsigned char* p = Data();
        const std::string userFile = UserFile();
        TMutex mutex(kMutexName);
        TMutexLock lock(mutex);
        RequireLock(lock);
        // Read under the mutex that also covers the write, so an older snapshot cannot replace a
        // newer file. The order must match kFields in LoadLockboxText.
        const std::string lines[10] = {
            bf::ReadShortString(p, kPassword, kPasswordWidth),
            bf::ReadShortString(p, kImageHash, kImageHashWidth),
            bf::ReadShortString(p, kValidationString, kValidationWidth),
            bf::ReadCharField(p, kServerKey, kKeyFieldSize),
            bf::ReadCharField(p, kPublicKey, kKeyFieldSize),
            bf::ReadCharField(p, kPrivateKey, kPrivateKeyFieldSize),
            bf::ReadShortString(p, kDiscoveryKey1, kDiscoveryKeyWidth),
            bf::ReadShortString(p, kDiscoveryKey2, kDiscoveryKeyWidth),
            std::to_string(bf::ReadInt32(p, kDataRemaining)),
            std::to_string(bf::ReadInt32(p, kTransferredSincePoll)),
        };
        std::string text;
        for (const auto& line : lines)
            text += OneLine(line) + "\r\n";
        platform::AtomicWriteFile(userFile, VXInternalEncodeString(text), 0600);
        return 0;
    });
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// No code uses this object by name; it exists to register CloseLockbox for shutdown.
const platform::TServiceEntry closeLockbox(platform::TService::Lockbox, "Lockbox", &CloseLockbox);
} // namespace
