// Downloading a friend's file: the real download manager fetching 256 MiB of random bytes from a
// friend in a second process (his peer server and the real file-serving plug-in), beside nginx
// serving the same file to curl, in the same run. Reports throughput, the CPU seconds per GB of
// both processes together, and checks that the copy is identical. Also the fixed cost of one
// request: a one-byte "FSRfc" round trip through the pool to the friend's plug-in, beside a plain
// libcurl POST to a local HTTP server in the same run (p50 and p99 in microseconds), and a chat line
// sent and answered: the chat engine's send to a friend whose real chat plug-in hands it to his
// chat object, which answers at once through his own; the time until the answer reaches this
// side's chat object.
//
// Large files, each beside nginx serving the same file to as many curl processes: a sparse file
// (random bytes at a few offsets) of each size QV_BENCH_SPARSE lists, fetched once or by several
// requests at once from one friend, to see that memory stays flat whatever the size. Every copy is
// compared and deleted at once. bench/download_rounds.py runs it all over three rounds, in tables.
//
//   bench_download [--benchmark_...]      (the friend side runs as: bench_download --friend ...
//                                          or bench_download --chat-friend ...)
// The plug-in libraries are found through QV_TESSALY_PATH and QV_MURMEX_PATH (set by the build).

#include "bench/benchhome.h"
#include "chat/basechatutils.h"
#include "common/base/datetime.h"
#include "common/base/fpthread.h"
#include "common/base/pathinfo.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/discoverylink.h"
#include "network/dmvexaline.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/peerhttpserver.h"
#include "network/pluginwiring.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "network/tessalypool.h"
#include "platform/comregistry.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "sharing/downloadmanager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// 256 MiB, or the MiB that QV_BENCH_DOWNLOAD_MIB names (to see whether memory stays flat).
const std::int64_t kFileSize = [] {
    const char* mib = std::getenv("QV_BENCH_DOWNLOAD_MIB");
    const long long n = mib != nullptr ? std::atoll(mib) : 0;
    return (n > 0 ? n : 256) * 1024 * 1024;
}();

// A user in this home with a fresh key pair; his public key.
std::string BecomeUser(const std::string& home, const std::string& userId) {
    qvbench::EnterHome(home);
    CreateUserInfoTable();
    CreateIPInfoTable();
    CreateConversationTables();
    TTransportSettings::SetUserId(userId);
    TTransportSettings::SetPingTime(100);
    SetDiscoveryConnectionCheck([] { return false; });
    std::string privateKey, publicKey;
    if (!VXCreateKeyPair(privateKey, publicKey))
        throw std::runtime_error("no key pair");
    const std::string text = std::string("HASH\r\nMACHINE\r\nVALID\r\nSRV\r\n") + publicKey + "\r\n" +
                             privateKey + "\r\nK1\r\nK2\r\n2000000000\r\n0\r\n";
    platform::AtomicWriteFile(PathInfo().GetUserFile(), VXInternalEncodeString(text));
    CloseLockbox(); // the lock box of an earlier run's home
    OpenLockbox();
    TUserSettings::SetLoggedOn(true);
    TUserSettings::SetConsoleLocked(false);
    return publicKey;
}

// A friend in the users table, as a user's friends are.
void KnowFriend(const std::string& name) {
    CreateUserTables();
    TUser u;
    u.Name = name;
    u.Status = "Online";
    OpenTable<TUsersTable>()->InsertEntity(u);
}

void KnowNode(const std::string& name, int port, const std::string& key) {
    TNodeCacheEntry e;
    e.Name = name;
    e.Ip = "127.0.0.1";
    e.Port = port;
    e.Puk = key;
    e.Flags = kNodeFlagOnline;
    TTransportSettings::StoreNodeInfo(e);
}

// The friend: shares file with "alice" and serves until his input ends.
int RunFriend(const std::string& home, const std::string& aliceKey, const std::string& file) {
    const std::string publicKey = BecomeUser(home, "bob");
    CreateUserTables();
    CreateFileTables();
    CreateSecurityTables();
    KnowNode("alice", 80, aliceKey);
    TUser u;
    u.Name = "alice";
    u.Status = "Online";
    OpenTable<TUsersTable>()->InsertEntity(u);
    const std::filesystem::path path(file);
    TDirectory d;
    d.FullPath = path.parent_path().string();
    d.DirectoryName = "Shared";
    d.SharePath = "Shared";
    d.ParentId = 1;
    OpenTable<TDirectoryTable>()->InsertEntity(d);
    TFile f;
    f.FileName = path.filename().string();
    f.DirectoryId = d.Id;
    f.FileType = "general";
    f.FileSize = static_cast<std::int64_t>(std::filesystem::file_size(path));
    OpenTable<TFileTable>()->InsertEntity(f);
    for (std::int32_t entity : {d.Id, f.Id}) {
        TSecurity s;
        s.FileDirId = entity;
        s.EntityId = u.Id;
        s.IsGroup = false;
        OpenTable<TSecurityTable>()->InsertEntity(s);
    }
    platform::Registry::WriteString(platform::Hive::LocalMachine,
                                    "Software\\Quorvel\\Harbrook\\Known Servers", "Files", QV_TESSALY_PATH);
    TComPtr<TQuorvelCoreServices> services = MakeComObject<TQuorvelCoreServices>();
    LoadPlugins(services.Get());
    SetPluginCommandHook([](const std::string& conversationId, const std::string& command,
                            const std::string& message, const std::string& localAddress,
                            const std::string& remoteAddress, std::int32_t port, const std::string& requester,
                            std::string& response) {
        return HandlePluginCommand(0, conversationId, command, message, localAddress, remoteAddress, port,
                                   requester, response);
    });
    TdmVexaline server;
    server.OnHandleCommand = [](std::uintptr_t, const std::string& conversationId, const std::string& command,
                                const std::string& message, const std::string& localAddress,
                                const std::string& remoteAddress, int port, const std::string& requester,
                                std::string& response) {
        return HandlePeerCommand(conversationId, command, message, localAddress, remoteAddress, port,
                                 requester, response);
    };
    server.ExternalPort = 0;
    server.InternalPort = 0;
    if (!server.StartServer())
        return 5;
    std::cout << "ready " << server.Ports().back() << " " << f.Id << " " << publicKey << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // As the program ends: no request served any more, then the services closed in their order
    // (the plug-ins' own among them) before the statics go.
    server.StopServer();
    SetPluginCommandHook(nullptr);
    services.Reset();
    platform::CloseServices();
    return 0;
}

// A user's program as the core controller wires it for chat: the automation object registered,
// the chat plug-in loaded through the plug-in host, his peer server serving requests.
struct TChatProgram {
    TComPtr<TQuorvelCoreObj> Object;
    TComPtr<TQuorvelCoreServices> Services;
    TdmVexaline Server;

    TChatProgram() {
        Object = MakeComObject<TQuorvelCoreObj>();
        Object->RegisterActive();
        Services = MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks());
        Services->SetNotify(Object.Get());
        platform::Registry::WriteString(platform::Hive::LocalMachine,
                                        "Software\\Quorvel\\Harbrook\\Known Servers", "Chat", QV_MURMEX_PATH);
        LoadPlugins(Services.Get());
        InstallPluginHooks(Object.Get());
        Server.OnHandleCommand = [](std::uintptr_t, const std::string& conversationId,
                                    const std::string& command, const std::string& message,
                                    const std::string& localAddress, const std::string& remoteAddress,
                                    int port, const std::string& requester, std::string& response) {
            return HandlePeerCommand(conversationId, command, message, localAddress, remoteAddress, port,
                                     requester, response);
        };
        Server.ExternalPort = 0;
        Server.InternalPort = 0;
    }
    ~TChatProgram() {
        Server.StopServer();
        RemovePluginHooks();
        Services->SetNotify(nullptr);
        Object->RevokeActive();
        FreeRegisteredMessages();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// The friend who chats. Echoing, every line he hears is answered at once with the same text, from
// his event loop (where his chat object hears it), as a user's chat window would answer; otherwise
// he only counts the lines his chat object heard and, when his input ends, says how many.
int RunChatFriend(const std::string& home, const std::string& aliceKey, int alicePort, bool echo) {
    const std::string publicKey = BecomeUser(home, "bob");
    KnowFriend("alice");
    KnowNode("alice", alicePort, aliceKey);
    int argc = 1;
    char name[] = "bench_download";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int result = 0;
    long heard = 0;
    {
        TChatProgram program;
        if (!program.Server.StartServer())
            return 5;
        std::unique_ptr<TMessageChatUtils> chat;
        TInviteChatUtils invite;
        invite.OnNewConversation = [&](TInviteChatUtils*, const std::string& id, const std::string&) {
            chat = std::make_unique<TMessageChatUtils>();
            chat->SetConversationId(id);
            chat->OnMessage = [&heard, echo](TMessageChatUtils* self, const std::string& text) {
                ++heard;
                if (echo)
                    self->IMSendMessage("alice", text);
            };
        };
        std::cout << "ready " << program.Server.Ports().back() << " " << publicKey << std::endl;
        std::thread reader([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            QMetaObject::invokeMethod(
                &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        result = app.exec();
        reader.join();
        chat.reset();
    }
    std::cout << "heard " << heard << std::endl;
    platform::CloseServices();
    return result;
}

// Minor page faults of a process so far (field 10 of /proc/<pid>/stat).
double MinorFaults(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(text.substr(close + 2));
    std::string field;
    for (int i = 3; in >> field; ++i)
        if (i == 10)
            return std::stod(field);
    return 0;
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The resident memory (MB) of a process now, from /proc.
double ResidentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// The largest resident memory of two processes while it lives, looked at every 20 ms.
class TPeakMemory {
  public:
    TPeakMemory(pid_t a, pid_t b)
        : thread_([this, a, b] {
              while (!stop_.load()) {
                  peakA_ = std::max(peakA_.load(), ResidentMB(a));
                  peakB_ = std::max(peakB_.load(), ResidentMB(b));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~TPeakMemory() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    double A() const { return peakA_; }
    double B() const { return peakB_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<double> peakA_{0}, peakB_{0};
    std::thread thread_;
};

double SelfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
    for (;;) {
        x.read(bx.data(), bx.size());
        y.read(by.data(), by.size());
        if (x.gcount() != y.gcount() ||
            std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
        if (x.gcount() == 0)
            return true;
    }
}

struct TChild {
    pid_t Pid = -1;
    int In = -1;
    FILE* Out = nullptr;
};

TChild Spawn(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    TChild child;
    if (posix_spawnp(&child.Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    child.In = toChild[1];
    child.Out = fdopen(fromChild[0], "r");
    return child;
}

std::string Scratch() {
    static std::string dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "qvbench-dl-XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw std::runtime_error("mkdtemp");
        return t;
    }();
    return dir;
}

// The shared file: random bytes, made once.
std::string SourceFile() {
    const std::string path = Scratch() + "/share/film.bin";
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(Scratch() + "/share");
        std::ofstream out(path, std::ios::binary);
        for (std::int64_t left = kFileSize; left > 0;) {
            const std::int64_t part = std::min<std::int64_t>(left, 64 << 20);
            out << platform::RandomBytes(static_cast<std::size_t>(part));
            left -= part;
        }
    }
    return path;
}

// A small shared file for the single-request figures: the large one would still be written back
// to disk while they are measured.
std::string SmallFile() {
    const std::string path = Scratch() + "/share/note.bin";
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(Scratch() + "/share");
        std::ofstream out(path, std::ios::binary);
        out << platform::RandomBytes(4096);
    }
    return path;
}

std::string selfPath;

// A friend serving SourceFile in a second process, and this process as a user who knows him. Each
// run has homes of its own: what one run counted (the transfer allowance) never limits the next.
struct TFriend {
    TChild Process;
    int Port = 0;
    int FileId = 0;
    bool Started = false;
};

TFriend StartFriend(const std::string& source) {
    static int runs = 0;
    const std::string run = std::to_string(++runs);
    const std::string aliceKey = BecomeUser(Scratch() + "/alice" + run, "alice");
    TFriend bob;
    bob.Process = Spawn({selfPath, "--friend", Scratch() + "/bob" + run, aliceKey, source});
    char line[4096] = {};
    if (!fgets(line, sizeof line, bob.Process.Out))
        return bob;
    std::istringstream ready(line);
    std::string word, bobKey;
    ready >> word >> bob.Port >> bob.FileId >> bobKey;
    KnowNode("bob", bob.Port, bobKey);
    bob.Started = word == "ready";
    return bob;
}

void StopChild(TChild& child) {
    if (child.In >= 0)
        close(child.In);
    int status = 0;
    waitpid(child.Pid, &status, 0);
    fclose(child.Out);
}

void StopFriend(TFriend& bob) {
    StopChild(bob.Process);
}

void ReportTransfer(benchmark::State& state, double bytes, double seconds, double cpu) {
    const double gb = bytes / 1e9;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB_per_s"] = gb * 1000 / seconds;
    state.counters["cpu_s_per_GB"] = cpu / gb;
}

// What the download runs of one benchmark cost, this process (the asking side) and the friend's
// together and the friend's apart: time, CPU, page faults and each side's peak memory, summed or
// maxed over the runs between Start and Stop.
class TTransferMeter {
  public:
    explicit TTransferMeter(pid_t friendPid) : friend_(friendPid) {}
    void Start() {
        memory_.emplace(getpid(), friend_);
        faultsBefore_ = MinorFaults(getpid());
        friendFaultsBefore_ = MinorFaults(friend_);
        friendCpuBefore_ = ProcessCpuSeconds(friend_);
        cpuBefore_ = SelfCpuSeconds() + friendCpuBefore_;
        start_ = std::chrono::steady_clock::now();
    }
    // The run's seconds.
    double Stop() {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        seconds_ += took;
        const double friendCpu = ProcessCpuSeconds(friend_);
        cpu_ += SelfCpuSeconds() + friendCpu - cpuBefore_;
        friendCpu_ += friendCpu - friendCpuBefore_;
        faults_ += MinorFaults(getpid()) - faultsBefore_;
        friendFaults_ += MinorFaults(friend_) - friendFaultsBefore_;
        memory_->Stop();
        peakSelf_ = std::max(peakSelf_, memory_->A());
        peakFriend_ = std::max(peakFriend_, memory_->B());
        memory_.reset();
        return took;
    }
    // Counters for bytes moved in all the runs; page faults per MiB show a fresh buffer per block.
    void Report(benchmark::State& state, double bytes) const {
        ReportTransfer(state, bytes, seconds_, cpu_);
        const double mib = bytes / (1 << 20);
        state.counters["friend_cpu_s_per_GB"] = friendCpu_ / (bytes / 1e9); // the sending side's share
        state.counters["faults_per_MiB"] = faults_ / mib;
        state.counters["friend_faults_per_MiB"] = friendFaults_ / mib;
        state.counters["rss_MB"] = peakSelf_;
        state.counters["friend_rss_MB"] = peakFriend_;
    }

  private:
    pid_t friend_;
    std::optional<TPeakMemory> memory_;
    std::chrono::steady_clock::time_point start_;
    double faultsBefore_ = 0, friendFaultsBefore_ = 0, cpuBefore_ = 0, friendCpuBefore_ = 0;
    double seconds_ = 0, cpu_ = 0, friendCpu_ = 0, faults_ = 0, friendFaults_ = 0, peakSelf_ = 0,
           peakFriend_ = 0;
};

void BM_DownloadManager(benchmark::State& state) {
    const std::string source = SourceFile();
    TFriend bob = StartFriend(source);
    if (!bob.Started) {
        state.SkipWithError("the friend did not start");
        return;
    }
    const std::string folder = Scratch() + "/downloads";
    std::filesystem::create_directories(folder);
    int argc = 1;
    char name[] = "bench_download";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TTransferMeter meter(bob.Process.Pid);
    bool identical = true;
    {
        TTessalyPool pool(TPoolTimings{.ItemSleepMs = 1000, .PassSleepMs = 10000});
        TDownloadManager manager(&pool);
        // Arguments: blocks in flight and block size; 0 each: the manager's own choice.
        if (state.range(0) > 0)
            manager.BlocksInFlight = static_cast<int>(state.range(0));
        manager.BlockSize = static_cast<std::int32_t>(state.range(1));
        for (auto _ : state) {
            std::filesystem::remove(folder + "/film.bin");
            meter.Start();
            TDownloadRequest* r = manager.CreateRequest("bob", folder, "", false, false);
            r->AddFile("film.bin", bob.FileId, Now(), kFileSize);
            r->Start(true);
            const int result = r->Result();
            manager.RemoveRequest(r);
            state.SetIterationTime(meter.Stop());
            identical = identical && result == kDownloadComplete && SameFiles(source, folder + "/film.bin");
            std::filesystem::remove(folder + "/film.bin"); // disk is short: a copy goes once compared
        }
    }
    StopFriend(bob);
    meter.Report(state, static_cast<double>(kFileSize) * static_cast<double>(state.iterations()));
    state.counters["identical"] = identical ? 1 : 0;
}

// Percentiles of round trips in microseconds, as counters.
void ReportRoundTrips(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// One "FSRfc" of one byte through the pool to the friend's plug-in: the request path's fixed cost.
void BM_ReadOneByte(benchmark::State& state) {
    const std::string source = SmallFile();
    TFriend bob = StartFriend(source);
    if (!bob.Started) {
        state.SkipWithError("the friend did not start");
        return;
    }
    std::vector<double> micros;
    bool right = true;
    {
        TTessalyPool pool(TPoolTimings{.ItemSleepMs = 1000, .PassSleepMs = 10000});
        TTessalyUtils utils("bob", pool);
        std::string data;
        utils.ReadFile(bob.FileId, 0, data, 1); // the conversation is opened here, not measured
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            right = utils.ReadFile(bob.FileId, 0, data, 1) == 1 && right;
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    StopFriend(bob);
    ReportRoundTrips(state, micros);
    state.counters["right"] = right ? 1 : 0;
}

// What call answers, run the way a chat window has its sends run: handed to a kept worker
// (RunOnKeptThread) and waited for.
bool OnKeptWorker(const std::function<bool()>& call) {
    std::mutex m;
    std::condition_variable done;
    bool finished = false, answer = false;
    RunOnKeptThread([&] {
        const bool ok = call();
        std::lock_guard<std::mutex> g(m);
        answer = ok;
        finished = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    done.wait(g, [&] { return finished; });
    return answer;
}

// A chat line sent to the friend until his peer answered it (delivered to his chat engine):
// IMSendMessage's round trip through the friend's peer server and chat plug-in. With the argument 1
// the friend also sends every line back, and the time runs until that line is heard: two lines,
// each through both peers, and a hop from each serving thread to its event loop. With the argument
// 2 each line is sent as with 0, but the way a chat window's send queue sends it: handed to a
// worker (RunOnKeptThread) and waited for.
void BM_ChatLineAnswered(benchmark::State& state) {
    const bool echoed = state.range(0) == 1;
    const bool ownThread = state.range(0) == 2;
    static int runs = 0;
    const std::string aliceKey = BecomeUser(Scratch() + "/chat-alice" + std::to_string(++runs), "alice");
    KnowFriend("bob");
    int argc = 1;
    char name[] = "bench_download";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<double> micros;
    bool right = true;
    {
        TChatProgram program;
        if (!program.Server.StartServer()) {
            state.SkipWithError("the peer server did not start");
            return;
        }
        TChild bob =
            Spawn({selfPath, "--chat-friend", Scratch() + "/chat-bob" + std::to_string(runs), aliceKey,
                   std::to_string(program.Server.Ports().back()), echoed ? "echo" : "count"});
        char line[4096] = {};
        std::string word, bobKey;
        int port = 0;
        if (fgets(line, sizeof line, bob.Out)) {
            std::istringstream ready(line);
            ready >> word >> port >> bobKey;
        }
        if (word != "ready") {
            state.SkipWithError("the friend did not start");
            StopChild(bob);
            return;
        }
        KnowNode("bob", port, bobKey);
        {
            TMessageChatUtils chat;
            std::string heard;
            // The answer is waited for as a window waits: the event loop sleeps until the answer's
            // event wakes it (processEvents with a time limit would spin without sleeping).
            QEventLoop waiting;
            QTimer deadline;
            deadline.setSingleShot(true);
            deadline.setInterval(10000);
            QObject::connect(&deadline, &QTimer::timeout, &waiting, &QEventLoop::quit);
            chat.OnMessage = [&](TMessageChatUtils*, const std::string& text) {
                heard = text;
                waiting.quit();
            };
            // One line and its answer: the conversation and both sides' connections are made here.
            const auto sendAndWait = [&](const std::string& text) {
                heard.clear();
                bool sent = false;
                if (ownThread)
                    sent = OnKeptWorker([&] { return chat.IMSendMessage("bob", text); });
                else
                    sent = chat.IMSendMessage("bob", text);
                if (!sent)
                    return false;
                if (!echoed)
                    return true;
                if (heard.empty()) {
                    deadline.start();
                    waiting.exec();
                    deadline.stop();
                }
                return heard == text;
            };
            right = chat.IMStartConversation("bob", kChatPurpose) && sendAndWait("hello");
            int i = 0;
            for (auto _ : state) {
                const std::string text = "line " + std::to_string(++i) + " of the chat";
                const auto start = std::chrono::steady_clock::now();
                right = sendAndWait(text) && right;
                micros.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                        .count());
            }
            chat.Disconnect();
        }
        // Every line sent (the first one too) reached the friend's chat object.
        close(bob.In);
        bob.In = -1;
        long lines = -1;
        while (fgets(line, sizeof line, bob.Out)) {
            std::istringstream said(line);
            if (said >> word && word == "heard")
                said >> lines;
        }
        right = right && lines == static_cast<long>(state.iterations()) + 1;
        StopChild(bob);
    }
    ResetComTables();
    ReportRoundTrips(state, micros);
    state.counters["right"] = right ? 1 : 0;
}

// A local HTTP server (the peer server's own machinery) answering every POST at once with "x",
// in a process of its own, as the friend's is: serves until its input ends.
int RunPlainServer() {
    THttpServer server([](const THttpRequest&, THttpResponse& response) { response.body = "x"; });
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    std::cout << "ready " << server.Ports()[0] << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.Stop();
    return 0;
}

// A libcurl handle kept for POSTs to url (and so one kept connection), as the peer requests keep
// theirs; Post sends body and returns whether the answer came.
class TPlainPoster {
  public:
    explicit TPlainPoster(const std::string& url) : url_(url) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(
            curl_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* context) {
                static_cast<std::string*>(context)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
    }
    ~TPlainPoster() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    TPlainPoster(const TPlainPoster&) = delete;
    TPlainPoster& operator=(const TPlainPoster&) = delete;
    bool Post(const std::string& body) {
        answer_.clear();
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        return curl_easy_perform(curl_) == CURLE_OK && !answer_.empty();
    }

  private:
    std::string url_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string answer_;
};

// The reference of the request round trip: a plain libcurl POST of the same size to a local HTTP
// server answering at once, on one kept handle (and so one kept connection). With the argument 1
// the server runs in a process of its own, as the friend's peer server does (the request crosses
// to another process and back); with 0 in this one. With 2 the server is apart and each POST is
// made the way a window has its sends made (BM_ChatLineAnswered/2): handed to a kept worker
// (RunOnKeptThread) and waited for, so the two hand-offs between threads are in both figures.
void BM_PlainCurlPost(benchmark::State& state) {
    const bool apart = state.range(0) != 0;
    const bool handedOver = state.range(0) == 2;
    std::unique_ptr<THttpServer> server;
    TChild child;
    int port = 0;
    if (apart) {
        child = Spawn({selfPath, "--plain-server"});
        char line[256] = {};
        std::string word;
        if (fgets(line, sizeof line, child.Out)) {
            std::istringstream ready(line);
            ready >> word >> port;
        }
        if (word != "ready") {
            StopChild(child);
            state.SkipWithError("the server did not start");
            return;
        }
    } else {
        server = std::make_unique<THttpServer>(
            [](const THttpRequest&, THttpResponse& response) { response.body = "x"; });
        server->AddBinding("127.0.0.1", 0);
        server->Start();
        port = server->Ports()[0];
    }
    std::vector<double> micros;
    bool right = true;
    {
        TPlainPoster poster("http://127.0.0.1:" + std::to_string(port) + "/");
        const std::string body(600, 'b');
        right = poster.Post(body); // the connection is made here, not measured
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const bool posted =
                handedOver ? OnKeptWorker([&] { return poster.Post(body); }) : poster.Post(body);
            right = posted && right;
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    if (apart)
        StopChild(child);
    ReportRoundTrips(state, micros);
    state.counters["right"] = right ? 1 : 0;
}

// The other side of BM_PlainChatEcho: a local HTTP server whose every POST is handed to this
// process's event loop, which sends the same body back in a POST of its own to the server at
// backPort (on one kept handle), as a chat line is heard and answered.
int RunPlainEcho(int backPort) {
    int argc = 1;
    char name[] = "bench_download";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TPlainPoster back("http://127.0.0.1:" + std::to_string(backPort) + "/");
    THttpServer server([&app, &back](const THttpRequest& request, THttpResponse& response) {
        QMetaObject::invokeMethod(
            &app, [&back, body = request.body] { back.Post(body); }, Qt::QueuedConnection);
        response.body = "x";
    });
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    std::cout << "ready " << server.Ports()[0] << std::endl;
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int result = app.exec();
    reader.join();
    server.Stop();
    return result;
}

// The reference of the echoed chat line: what a line and its answer cost on plain HTTP with the
// same hops. A POST of a chat line's size to a server in another process, which hands it to its
// event loop; that loop POSTs it back to a server here, which hands it to this event loop, where
// the time stops: two POSTs, each crossing to the other process, and a hop from each serving
// thread to its event loop.
void BM_PlainChatEcho(benchmark::State& state) {
    int argc = 1;
    char name[] = "bench_download";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::string heard;
    QEventLoop waiting;
    THttpServer server([&](const THttpRequest& request, THttpResponse& response) {
        QMetaObject::invokeMethod(
            &app,
            [&, body = request.body] {
                heard = body;
                waiting.quit();
            },
            Qt::QueuedConnection);
        response.body = "x";
    });
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    TChild echo = Spawn({selfPath, "--plain-echo", std::to_string(server.Ports()[0])});
    char line[256] = {};
    std::string word;
    int port = 0;
    if (fgets(line, sizeof line, echo.Out)) {
        std::istringstream ready(line);
        ready >> word >> port;
    }
    if (word != "ready") {
        StopChild(echo);
        state.SkipWithError("the echo did not start");
        return;
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setInterval(10000);
    QObject::connect(&deadline, &QTimer::timeout, &waiting, &QEventLoop::quit);
    std::vector<double> micros;
    bool right = true;
    {
        TPlainPoster poster("http://127.0.0.1:" + std::to_string(port) + "/");
        // A chat line's payload is a few hundred bytes of XML.
        const auto sendAndWait = [&](const std::string& text) {
            heard.clear();
            if (!poster.Post(text))
                return false;
            if (heard.empty()) {
                deadline.start();
                waiting.exec();
                deadline.stop();
            }
            return heard == text;
        };
        right = sendAndWait(std::string(400, 'c') + "hello"); // both connections are made here
        int i = 0;
        for (auto _ : state) {
            const std::string text = std::string(400, 'c') + "line " + std::to_string(++i) + " of the chat";
            const auto start = std::chrono::steady_clock::now();
            right = sendAndWait(text) && right;
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    StopChild(echo);
    server.Stop();
    ReportRoundTrips(state, micros);
    state.counters["right"] = right ? 1 : 0;
}

// nginx serving the scratch folder's share on a free port of 127.0.0.1, as this process's child,
// with its own configuration in the scratch folder. Port 0: it did not start.
struct TNginx {
    TChild Process;
    int Port = 0;
};

int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

bool Listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0)
        ::close(s);
    return ok;
}

TNginx StartNginx() {
    static int runs = 0;
    const std::string root = Scratch() + "/nginx-" + std::to_string(++runs);
    std::filesystem::create_directories(root + "/logs");
    TNginx nginx;
    const int port = FreePort();
    std::ofstream(root + "/nginx.conf")
        << "daemon off; master_process off; worker_processes 1; pid " << root << "/nginx.pid; error_log "
        << root << "/logs/error.log;\n"
        << "events { worker_connections 64; }\n"
        << "http { access_log off; sendfile on; keepalive_requests 1000000; server { listen 127.0.0.1:"
        << port << "; root " << Scratch() << "/share; } }\n";
    const std::string program = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    nginx.Process = Spawn({program, "-p", root, "-c", root + "/nginx.conf"});
    for (int i = 0; i < 250 && port != 0; ++i) {
        if (Listening(port)) {
            nginx.Port = port;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nginx;
}

void StopNginx(TNginx& nginx) {
    kill(nginx.Process.Pid, SIGTERM);
    StopChild(nginx.Process);
}

void BM_NginxCurl(benchmark::State& state) {
    const std::string source = SourceFile();
    TNginx server = StartNginx();
    if (server.Port == 0) {
        StopNginx(server);
        state.SkipWithError("nginx did not start");
        return;
    }
    const TChild& nginx = server.Process;
    const int port = server.Port;
    double seconds = 0, cpu = 0;
    bool identical = true;
    const std::string target = Scratch() + "/curl.bin";
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds(nginx.Pid);
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        const auto start = std::chrono::steady_clock::now();
        const std::string command =
            "curl -s -o " + target + " http://127.0.0.1:" + std::to_string(port) + "/film.bin";
        const int rc = std::system(command.c_str());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        state.SetIterationTime(took);
        seconds += took;
        const auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        cpu += sec(after.ru_utime) + sec(after.ru_stime) - sec(before.ru_utime) - sec(before.ru_stime) +
               ProcessCpuSeconds(nginx.Pid) - cpuBefore;
        if (rc != 0)
            std::cerr << "curl ended with " << rc << "\n";
        identical = identical && rc == 0 && SameFiles(source, target);
        std::filesystem::remove(target);
    }
    StopNginx(server);
    const double gb = static_cast<double>(kFileSize) * state.iterations() / 1e9;
    state.SetBytesProcessed(kFileSize * state.iterations());
    state.counters["MB_per_s"] = gb * 1000 / seconds;
    state.counters["cpu_s_per_GB"] = cpu / gb;
    state.counters["identical"] = identical ? 1 : 0;
}

// ---- Large files: memory flat whatever the size, two downloads at once, nginx beside them

// A sparse file of mib MiB, made once per size: holes but for random bytes at a few offsets (the
// start, a run across several blocks, a few bytes across a block boundary, a run across 4 GiB when
// the file reaches it, the last bytes), so a 5 GiB file costs no disk, and a byte written at the
// wrong offset (a 32-bit offset among them) shows in the comparison.
std::string SparseFile(std::int64_t mib) {
    const std::int64_t size = mib << 20;
    const std::string path = Scratch() + "/share/sparse" + std::to_string(mib) + ".bin";
    if (std::filesystem::exists(path))
        return path;
    std::filesystem::create_directories(Scratch() + "/share");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot make " + path);
    const auto put = [&](std::int64_t at, std::int64_t count) {
        if (at < 0 || at >= size)
            return;
        count = std::min(count, size - at);
        const std::string bytes = platform::RandomBytes(static_cast<std::size_t>(count));
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write " + path);
    };
    put(0, 64 << 10);
    put(size / 3 + 12345, 3 << 20);
    put(size / 2 - 777, 1555);
    put((std::int64_t{1} << 32) - 4096, 8192);
    put(size - 1000, 1000);
    ::close(fd);
    return path;
}

// The manager fetching the sparse file of range(0) MiB, range(1) requests of it from one friend at
// the same time, each into its own folder, with range(2) blocks in flight per request (0: the
// manager's default). Every copy is compared, then deleted at once: it is real bytes on disk.
// rss_MB and friend_rss_MB are each side's peak.
void BM_SparseDownload(benchmark::State& state) {
    const std::int64_t size = state.range(0) << 20;
    const int atOnce = static_cast<int>(state.range(1));
    const std::string source = SparseFile(state.range(0));
    TFriend bob = StartFriend(source);
    if (!bob.Started) {
        state.SkipWithError("the friend did not start");
        return;
    }
    int argc = 1;
    char name[] = "bench_download";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TTransferMeter meter(bob.Process.Pid);
    bool identical = true;
    {
        TTessalyPool pool(TPoolTimings{.ItemSleepMs = 1000, .PassSleepMs = 10000});
        TDownloadManager manager(&pool);
        if (state.range(2) > 0)
            manager.BlocksInFlight = static_cast<int>(state.range(2));
        for (auto _ : state) {
            std::vector<std::string> folders;
            for (int i = 0; i < atOnce; ++i) {
                folders.push_back(Scratch() + "/sparse-downloads" + std::to_string(i));
                std::filesystem::create_directories(folders.back());
                std::filesystem::remove(folders.back() + "/film.bin");
            }
            meter.Start();
            std::vector<int> results;
            QEventLoop waiting;
            QTimer deadline; // at 1 MB/s a run has failed
            deadline.setSingleShot(true);
            QObject::connect(&deadline, &QTimer::timeout, &waiting, &QEventLoop::quit);
            deadline.start(static_cast<int>(std::min<std::int64_t>(60000 + size * atOnce / 1000, 1 << 30)));
            for (const std::string& folder : folders) {
                TDownloadRequest* r = manager.CreateRequest("bob", folder, "", false, false);
                r->AddFile("film.bin", bob.FileId, Now(), size);
                r->OnRunEnded = [&](TDownloadRequest& request) {
                    results.push_back(request.Result());
                    if (results.size() == folders.size())
                        waiting.quit();
                };
                r->Start(false);
            }
            waiting.exec();
            state.SetIterationTime(meter.Stop());
            identical = identical && results.size() == folders.size() &&
                        std::all_of(results.begin(), results.end(),
                                    [](int result) { return result == kDownloadComplete; });
            for (const std::string& folder : folders) {
                identical = identical && SameFiles(source, folder + "/film.bin");
                std::filesystem::remove(folder + "/film.bin");
            }
            if (results.size() < folders.size())
                break; // a run still going is cancelled by the manager's end
        }
    }
    StopFriend(bob);
    meter.Report(state, static_cast<double>(size) * atOnce * static_cast<double>(state.iterations()));
    state.counters["identical"] = identical ? 1 : 0;
}

// The reference: nginx serving the same sparse file to range(1) curl processes at the same time,
// each writing its own copy. rss_MB is the first curl's peak, friend_rss_MB nginx's.
void BM_SparseNginxCurl(benchmark::State& state) {
    const std::int64_t size = state.range(0) << 20;
    const int atOnce = static_cast<int>(state.range(1));
    const std::string source = SparseFile(state.range(0));
    TNginx nginx = StartNginx();
    if (nginx.Port == 0) {
        StopNginx(nginx);
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.Port) + "/" +
                            std::filesystem::path(source).filename().string();
    double seconds = 0, cpu = 0, nginxCpu = 0, peakCurl = 0, peakNginx = 0;
    bool identical = true;
    for (auto _ : state) {
        std::vector<std::string> targets;
        for (int i = 0; i < atOnce; ++i)
            targets.push_back(Scratch() + "/curl" + std::to_string(i) + ".bin");
        const double nginxBefore = ProcessCpuSeconds(nginx.Process.Pid);
        const auto start = std::chrono::steady_clock::now();
        std::vector<TChild> curls;
        for (const std::string& target : targets)
            curls.push_back(Spawn({"curl", "-s", "-o", target, url}));
        // Sampled: a spawned child's ru_maxrss counts this process's memory it ran in before exec.
        TPeakMemory memory(curls.front().Pid, nginx.Process.Pid);
        for (TChild& curl : curls) {
            close(curl.In);
            curl.In = -1;
            rusage used{};
            int status = 0;
            wait4(curl.Pid, &status, 0, &used);
            fclose(curl.Out);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::cerr << "curl ended with status " << status << "\n";
            identical = identical && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            cpu += used.ru_utime.tv_sec + used.ru_utime.tv_usec / 1e6 + used.ru_stime.tv_sec +
                   used.ru_stime.tv_usec / 1e6;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        seconds += took;
        nginxCpu += ProcessCpuSeconds(nginx.Process.Pid) - nginxBefore;
        memory.Stop();
        peakCurl = std::max(peakCurl, memory.A());
        peakNginx = std::max(peakNginx, memory.B());
        for (const std::string& target : targets) {
            identical = identical && SameFiles(source, target);
            std::filesystem::remove(target);
        }
    }
    StopNginx(nginx);
    const double bytes = static_cast<double>(size) * atOnce * static_cast<double>(state.iterations());
    ReportTransfer(state, bytes, seconds, cpu + nginxCpu);
    state.counters["friend_cpu_s_per_GB"] = nginxCpu / (bytes / 1e9);
    state.counters["rss_MB"] = peakCurl;
    state.counters["friend_rss_MB"] = peakNginx;
    state.counters["identical"] = identical ? 1 : 0;
}

// The reference of the round trips: a GET of one byte from nginx on one kept libcurl handle (and so
// one kept connection).
void BM_NginxRoundTrip(benchmark::State& state) {
    std::filesystem::create_directories(Scratch() + "/share");
    std::ofstream(Scratch() + "/share/one.bin", std::ios::binary) << 'q';
    TNginx nginx = StartNginx();
    if (nginx.Port == 0) {
        StopNginx(nginx);
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.Port) + "/one.bin";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* context) {
            static_cast<std::string*>(context)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    std::vector<double> micros;
    bool right = true;
    for (auto _ : state) {
        answer.clear();
        const auto start = std::chrono::steady_clock::now();
        right = curl_easy_perform(curl) == CURLE_OK && answer == "q" && right;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    curl_easy_cleanup(curl);
    StopNginx(nginx);
    ReportRoundTrips(state, micros);
    state.counters["right"] = right ? 1 : 0;
}

// The large runs, each beside nginx and curl: QV_BENCH_SPARSE lists "MiB:downloads at once" or
// "MiB:downloads at once:blocks in flight of each", comma-separated (by default "256:1,256:2";
// bench/download_rounds.py runs 256 MiB, 5 GiB and two of 2 GiB at once).
void RegisterSparseRuns() {
    const char* list = std::getenv("QV_BENCH_SPARSE");
    std::istringstream in(list != nullptr ? list : "256:1,256:2");
    std::string item;
    while (std::getline(in, item, ',')) {
        long long mib = 0;
        int atOnce = 1, blocks = 0;
        if (std::sscanf(item.c_str(), "%lld:%d:%d", &mib, &atOnce, &blocks) < 1 || mib <= 0 || atOnce <= 0 ||
            blocks < 0)
            continue;
        for (auto* run : {benchmark::RegisterBenchmark("BM_SparseDownload", BM_SparseDownload),
                          benchmark::RegisterBenchmark("BM_SparseNginxCurl", BM_SparseNginxCurl)})
            run->Args({mib, atOnce, blocks})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

BENCHMARK(BM_PlainCurlPost)->Arg(0)->Arg(1)->Arg(2)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainChatEcho)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NginxRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOneByte)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatLineAnswered)->Arg(0)->Arg(1)->Arg(2)->Iterations(2000)->Unit(benchmark::kMicrosecond);
// The defaults (0, 0), then the what-if of blocks in flight and block sizes they were chosen by.
BENCHMARK(BM_DownloadManager)
    ->Args({0, 0})
    ->Args({1, 102400})
    ->Args({8, 102400})
    ->Args({16, 102400})
    ->Args({32, 102400})
    ->Args({8, 262144})
    ->Args({8, 524288})
    ->Args({16, 524288})
    ->Args({1, 1048576})
    ->Args({8, 1048576})
    ->Args({16, 1048576})
    ->Args({32, 1048576})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxCurl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // As the program does (its own main and the friend's side here).
    platform::KeepTransferBuffers();
    if (argc == 5 && std::string(argv[1]) == "--friend")
        return RunFriend(argv[2], argv[3], argv[4]);
    if (argc == 2 && std::string(argv[1]) == "--plain-server")
        return RunPlainServer();
    if (argc == 3 && std::string(argv[1]) == "--plain-echo")
        return RunPlainEcho(std::atoi(argv[2]));
    if (argc == 6 && std::string(argv[1]) == "--chat-friend")
        return RunChatFriend(argv[2], argv[3], std::atoi(argv[4]), std::string(argv[5]) == "echo");
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    RegisterSparseRuns();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(Scratch(), ec);
    return 0;
}
