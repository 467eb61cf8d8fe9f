// libshellwick.so through a host of our own: the exports and class factories, the overlay of shared
// items (exact paths, the root, apostrophes, no database, not installed), the menu verb and the
// property page's facts, and the registration.
#include "shellext/shellwickserver.h"

#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "platform/registry.h"
#include "sharing/fslocalutils.h"
#include "tests/shellext/shellwickhost.h"
#include "tests/support/helperprocess.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using shellwicktest::TShellwickHost;

// Gives each test a home marked as installed, with a database that knows ann, a scratch folder to
// share from, and the loaded library. Most tests write state from this process, through the share
// engine, raw SQL, the registry or the key file, and then ask a handler made by the host what it
// sees, so both sides must agree on the same home and database. The host is a member and so loads
// the library before SetUp prepares the home; handlers are asked for after that.
class ShellwickTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before any handler is asked: without the installed mark the overlay answers
        // S_FALSE and handlers refuse to initialize.
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TQVContactsList contacts; // makes the all-contacts group
        TUser u;
        u.Name = "ann";
        // The grantee of the shares below. The id counter test also relies on this row, because it
        // puts a stored id behind the users counter.
        OpenTable<TUsersTable>()->InsertEntity(u);
        disk_ = testsupport::TestHome() + "/disk";
        fs::create_directories(disk_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls through a
        // null GetClassObject.
        ASSERT_TRUE(host_.Loaded()) << dlerror();
    }
    // Makes the parent folders too, so "Music/song.mp3" also creates the Music folder. The stream
    // is a temporary that closes at the end of its statement, so the content is on disk before the
    // path is returned.
    std::string Write(const std::string& relative, const std::string& content = "bytes") {
        const std::string path = disk_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Makes a new handler for each question, so no answer can come from state kept in an earlier
    // handler object. A handler that cannot be made gives E_NOINTERFACE, which is neither S_OK nor
    // S_FALSE, so it also fails the checks that expect no overlay.
    HRESULT Overlay(const std::string& path) {
        auto overlay = host_.Create<IShellIconOverlayIdentifier>(shellwick::kCLSIDIconOverlay);
        return overlay ? overlay->IsMemberOf(path.c_str(), 0) : E_NOINTERFACE;
    }

    TShellwickHost host_;
    std::string disk_;
};

// A known class asked for under another interface than IClassFactory gets the same
// CLASS_E_CLASSNOTAVAILABLE as an unknown class, not E_NOINTERFACE.
TEST_F(ShellwickTest, TheClassFactoriesAnswerOnlyTheirClassesAsClassFactories) {
    struct Case {
        TGUID clsid;
        TGUID iid;
        HRESULT expected;
    } cases[] = {
        {shellwick::kCLSIDContextMenu, IClassFactory::kIID, S_OK},
        {shellwick::kCLSIDPropertySheet, IClassFactory::kIID, S_OK},
        {shellwick::kCLSIDIconOverlay, IClassFactory::kIID, S_OK},
        {shellwick::kCLSIDIconOverlay, IUnknown::kIID, CLASS_E_CLASSNOTAVAILABLE},
        {shellwick::kCLSIDContextMenu, IContextMenu::kIID, CLASS_E_CLASSNOTAVAILABLE},
        {MakeGuid("{00000000-1111-2222-3333-444444444444}"), IClassFactory::kIID, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so the null expected after a refusal proves that the call
        // cleared the pointer itself.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(host_.GetClassObject(&c.clsid, &c.iid, &object), c.expected) << c.clsid.ToString();
        EXPECT_EQ(object != nullptr, c.expected == S_OK);
        // A successful call hands its reference to the caller. It is given back here, before the
        // library is asked below whether it is idle.
        if (object != nullptr)
            static_cast<IClassFactory*>(object)->Release();
    }
    EXPECT_EQ(host_.GetClassObject(&shellwick::kCLSIDIconOverlay, &IClassFactory::kIID, nullptr), E_POINTER);
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
    {
        // The handler lives until this block ends. While it is held the library must answer
        // S_FALSE, and once its reference is dropped S_OK again.
        auto menu = host_.Create<IContextMenu>(shellwick::kCLSIDContextMenu);
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu.Query<IShellExtInit>());
        EXPECT_FALSE(menu.Query<IShellIconOverlayIdentifier>());
        EXPECT_EQ(host_.CanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
}

TEST_F(ShellwickTest, TheOverlayShowsExactlyTheStoredFilesAndFolders) {
    // The apostrophe would end a string literal early if the path were pasted unescaped into SQL.
    const std::string quoted = Write("it's here.txt");
    Write("Music/song.mp3");
    // A second folder whose name differs in case alone. It exists on disk but is not shared, so a
    // lookup that ignores case would wrongly show it.
    fs::create_directories(disk_ + "/music");
    ShareFile(quoted, {}, {"ann"}, {}, {});
    // Stores rows for what the folder holds at this moment: song.mp3 gets one, while later.mp3,
    // written afterwards, does not and is expected to answer S_FALSE.
    ShareDirectory(disk_ + "/Music", {}, {"ann"}, {}, {});
    const std::string later = Write("Music/later.mp3"); // no row of its own yet
    struct Case {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {quoted, S_OK},
        {disk_ + "/Music", S_OK},
        {disk_ + "/Music/", S_OK},
        {disk_ + "/Music/song.mp3", S_OK},
        {later, S_FALSE},
        {disk_ + "/music", S_FALSE}, // paths compare exactly
        {disk_ + "/MUSIC/song.mp3", S_FALSE},
        {disk_ + "/IT'S HERE.txt", S_FALSE},
        {disk_ + "/other.txt", S_FALSE},
        {"relative/path", S_FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Overlay(c.path), c.expected) << c.path;

    // Sharing more changes the next answer (the answers follow the database).
    ShareFile(later, {}, {"ann"}, {}, {});
    // The same path answered S_FALSE in the loop above, so an answer remembered by the library
    // would show up here.
    EXPECT_EQ(Overlay(later), S_OK);
}

TEST_F(ShellwickTest, AnItemAtTheRootOfTheFileSystemShowsItsOverlay) {
    // Nobody may write "/" here: the rows the share engine makes for "/rootfile" are written directly.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(PathInfo().GetDBPath().c_str(), &db), SQLITE_OK);
    // File 91 points to folder 90, whose full path is "/". To find "/rootfile" the lookup must
    // split it into "/" and "rootfile"; cutting at the last slash and dropping it would leave an
    // empty folder name that matches no row.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "insert into directory (directory_id, directory_name, full_path, share_path, parent_id) "
                     "values (90, '/', '/', '/', 1);"
                     "insert into file (file_id, file_name, directory_id) values (91, 'rootfile', 90);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Overlay("/rootfile"), S_OK);
    EXPECT_EQ(Overlay("/"), S_OK);
    // The root folder being stored is not enough: a file in it needs a row of its own.
    EXPECT_EQ(Overlay("/otherfile"), S_FALSE);
}

TEST_F(ShellwickTest, NothingShowsWithoutTheDatabaseOrWhenNotInstalled) {
    const std::string file = Write("a.txt");
    ShareFile(file, {}, {"ann"}, {}, {});
    // Shows that the overlay works first, so the S_FALSE after the key is deleted comes from that
    // deletion.
    ASSERT_EQ(Overlay(file), S_OK);

    platform::Registry::DeleteKey(platform::Hive::CurrentUser, "Software\\Quorvel");
    EXPECT_EQ(Overlay(file), S_FALSE);
    auto menu = host_.Create<IContextMenu>(shellwick::kCLSIDContextMenu);
    EXPECT_EQ(TShellwickHost::Initialize(menu, {file}), E_FAIL);
    TShellMenuItem items[4];
    // Starts at -1 so that the 0 expected below must have been written by the call. An
    // uninitialized menu still succeeds; it just adds no items.
    std::int32_t count = -1;
    EXPECT_EQ(menu->QueryContextMenu(items, 4, &count), S_OK);
    EXPECT_EQ(count, 0);
    auto sheet = host_.Create<IShellPropSheetExt>(shellwick::kCLSIDPropertySheet);
    EXPECT_EQ(TShellwickHost::Initialize(sheet, {file}), E_FAIL);

    // Installed again and checked before the database is moved, so the next S_FALSE has the absent
    // database as its one cause.
    testsupport::MarkInstalled();
    EXPECT_EQ(Overlay(file), S_OK);
    fs::rename(PathInfo().GetDBPath(), PathInfo().GetDBPath() + ".away");
    EXPECT_EQ(Overlay(file), S_FALSE);
    // SQLite's plain open creates a missing file, so a handler that opened the database that way
    // would leave an empty one behind.
    EXPECT_FALSE(fs::exists(PathInfo().GetDBPath())); // asking made no database
}

TEST_F(ShellwickTest, TheMenuOffersTheVerbAndThePageTellsWhoTheItemIsSharedWith) {
    const std::string file = Write("a.txt");
    const std::string other = Write("b.txt");
    const std::string family = Write("c.txt");
    testsupport::AddGroup("Family");
    // The stored group name "All Users" appears on the page as "All my Friends"; other groups and
    // friends keep their names. The text lists groups before friends.
    ShareFile(file, {"All Users", "Family"}, {"ann"}, {}, {});
    ShareFile(family, {"Family"}, {}, {}, {});

    auto menu = host_.Create<IContextMenu>(shellwick::kCLSIDContextMenu);
    ASSERT_EQ(TShellwickHost::Initialize(menu, {file, other}), S_OK);
    TShellMenuItem items[4];
    std::int32_t count = 0;
    ASSERT_EQ(menu->QueryContextMenu(items, 4, &count), S_OK);
    ASSERT_EQ(count, 3);
    EXPECT_TRUE(items[0].Separator);
    EXPECT_STREQ(items[1].Caption, " Quorvel");
    EXPECT_STREQ(items[1].Verb, "quorvel");
    EXPECT_TRUE(items[2].Separator);
    // A verb other than the handler's own is refused, so no dialog is started by this test.
    EXPECT_EQ(menu->InvokeCommand("open"), E_INVALIDARG);

    struct Page {
        std::string caption;
        std::vector<std::pair<std::string, std::string>> facts;
    } page;
    // The sink holds plain function pointers, so its lambdas cannot capture; the page they fill
    // travels through Context.
    TPropertyPageSink sink;
    sink.Context = &page;
    sink.AddPage = [](void* c, const char* caption) { static_cast<Page*>(c)->caption = caption; };
    sink.AddFact = [](void* c, const char* n, const char* v) {
        static_cast<Page*>(c)->facts.emplace_back(n, v);
    };
    auto sheet = host_.Create<IShellPropSheetExt>(shellwick::kCLSIDPropertySheet);
    ASSERT_EQ(TShellwickHost::Initialize(sheet, {file}), S_OK);
    ASSERT_EQ(sheet->AddPages(&sink), S_OK);
    EXPECT_EQ(page.caption, "Quorvel");
    // Every grantee is named: the group of all friends, another group, a friend.
    EXPECT_EQ(page.facts, (std::vector<std::pair<std::string, std::string>>{
                              {"Shared With...", "All my Friends, Family, ann"}}));
    // AddFact appends, so the facts of the first selection must be cleared. The sheet handler is
    // kept on purpose: a second Initialize has to replace the earlier selection.
    page = {};
    ASSERT_EQ(TShellwickHost::Initialize(sheet, {file, other, family}), S_OK);
    ASSERT_EQ(sheet->AddPages(&sink), S_OK);
    // With one item the fact is labelled "Shared With..."; with several, each fact is labelled
    // with its file's name, and an item without a share still gets its line.
    EXPECT_EQ(page.facts,
              (std::vector<std::pair<std::string, std::string>>{
                  {"a.txt", "All my Friends, Family, ann"}, {"b.txt", "Not shared"}, {"c.txt", "Family"}}));
}

// shellwick-share inserts rows when the user shares: after a crash or a restored backup left the
// counters in the key file behind the stored rows, it raises them before its dialog shows, so a
// share from the file manager does not fail on a taken id before the program has run once.
TEST_F(ShellwickTest, TheShareDialogsProcessRaisesTheIdCountersFirst) {
    // The returned id is the stored value that the file and folder counter has to pass.
    const std::int32_t folder = testsupport::AddFolderRow(disk_, 1);
    const std::string key = PathInfo().Root() + "/System/Quorvel.key";
    // Reads the file afresh on each call, since another process changes it. Counter i occupies
    // bytes 4*i to 4*i+3, so index 1 needs at least 8 bytes. A missing or short file gives -1,
    // which the wait below treats as not raised yet.
    auto counter = [&key](int index) {
        std::ifstream in(key, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::int32_t value = -1;
        if (bytes.size() >= static_cast<std::size_t>(index + 1) * 4)
            std::memcpy(&value, bytes.data() + index * 4, 4);
        return value;
    };
    // The key file as a backup taken before any insert holds it: every counter at 1.
    {
        // Writes seven counters of 4 bytes, 28 bytes in all. The block closes the stream, so the
        // values are in the file before they are read back and before the program starts.
        std::ofstream out(key, std::ios::binary | std::ios::trunc);
        const std::int32_t one = 1;
        for (int i = 0; i < 7; ++i)
            out.write(reinterpret_cast<const char*>(&one), 4);
    }
    ASSERT_EQ(counter(0), 1);

    // Set just around the start: the child inherits the variable and needs no display, and this
    // process drops it again afterwards.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testsupport::HelperProcess share =
        testsupport::HelperProcess::Program({QV_SHELLWICK_SHARE_PATH, "--", Write("a.txt")});
    unsetenv("QT_QPA_PLATFORM");
    // Its dialog waits for the user; the counters are raised before it shows, each database's in a
    // write of its own, so the check waits for both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Goes on while either counter is still behind, and gives up at the deadline so that the
    // checks below can say which one was not raised.
    while ((counter(0) <= folder || counter(1) <= 1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The dialog would wait for a user who does not come, so the process is killed; its exit
    // status is therefore not checked.
    share.Kill(SIGKILL);
    share.Wait(20000);
    EXPECT_GT(counter(0), folder) << "the file and folder counter was not raised";
    EXPECT_GT(counter(1), 1) << "the users counter was not raised (ann is stored)";
}

TEST_F(ShellwickTest, TheVerbStartsTheShareDialogWithThePathsAsItsArguments) {
    // The handler's code in this process finds the program on PATH: a stand-in records its arguments.
    const std::string bin = testsupport::TestHome() + "/bin";
    fs::create_directories(bin);
    const std::string record = testsupport::TestHome() + "/args.txt";
    {
        // The script writes one argument per line to a ".part" file and then renames it. The
        // record thus appears under its final name with its content complete, and waiting for its
        // existence is enough.
        std::ofstream script(bin + "/shellwick-share");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << ".part'\nmv '"
               << record << ".part' '" << record << "'\n";
    }
    fs::permissions(bin + "/shellwick-share", fs::perms::owner_all);
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    // The space in the name shows whether a path reaches the program as one argument or is split
    // in two.
    const std::string file = Write("-style x.txt");

    IClassFactory* factory = nullptr;
    // Calls the function linked into this test instead of the library's export, so the handler
    // runs on this process's own copy of the code.
    ASSERT_EQ(shellext::GetClassObject(shellwick::kCLSIDContextMenu, IClassFactory::kIID,
                                       reinterpret_cast<void**>(&factory)),
              S_OK);
    auto ownedFactory = TComPtr<IClassFactory>::Attach(factory);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IContextMenu::kIID, &object), S_OK);
    auto menu = TComPtr<IContextMenu>::Attach(static_cast<IContextMenu*>(object));
    ASSERT_EQ(TShellwickHost::Initialize(menu, {file, disk_}), S_OK);
    EXPECT_EQ(menu->InvokeCommand("quorvel"), S_OK);
    setenv("PATH", oldPath.c_str(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // InvokeCommand can return before the started program has finished, so the record is polled
    // for, up to the deadline.
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    EXPECT_EQ(args, (std::vector<std::string>{"--", file, disk_}));
}

TEST_F(ShellwickTest, RegistrationWritesTheThreeClassesAndUnregistrationRemovesThem) {
    ASSERT_EQ(host_.RegisterServer(), S_OK);
    using platform::Hive;
    using platform::Registry;
    const auto value = [](const std::string& key, const std::string& name = "") {
        const auto v = Registry::ReadValue(Hive::CurrentUser, key, name);
        return v ? v->text : std::string("<none>");
    };
    EXPECT_EQ(value("Software\\Classes\\CLSID\\{E77D67A6-1F06-4532-8570-2E483CD83709}"),
              "Quorvel Property Sheet Handler");
    EXPECT_EQ(value("Software\\Classes\\CLSID\\{C0B52AB3-572F-4D0E-BC63-1160483ACEE2}"),
              "Quorvel Icon Overlays");
    // Compares the file name alone, because the folder depends on where the library was built.
    EXPECT_EQ(
        fs::path(value("Software\\Classes\\CLSID\\{68B69DCE-15A2-4CDA-AFFF-7BA20BF23E23}\\InprocServer32"))
            .filename(),
        "libshellwick.so");
    EXPECT_EQ(value("Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Quorvel"),
              "{68B69DCE-15A2-4CDA-AFFF-7BA20BF23E23}");
    EXPECT_EQ(value("Software\\Classes\\Directory\\shellex\\PropertySheetHandlers\\Quorvel"),
              "{E77D67A6-1F06-4532-8570-2E483CD83709}");
    EXPECT_EQ(
        value("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\Quorvel"),
        "{C0B52AB3-572F-4D0E-BC63-1160483ACEE2}");
    ASSERT_EQ(host_.UnregisterServer(), S_OK);
    // Goes through the server's own list of keys, so keys that are not spelled out above are
    // checked for removal as well.
    for (const std::string& key : shellext::RegistrationKeys())
        EXPECT_FALSE(Registry::KeyExists(Hive::CurrentUser, key)) << key;
    EXPECT_TRUE(Registry::KeyExists(Hive::CurrentUser, "Software\\Quorvel")); // the program's key stays
}

} // namespace
