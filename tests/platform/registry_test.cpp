/*
 * Checks a registry kept in one text file per hive: typed values, names without regard to case,
 * deletion of whole keys, file places and modes, and tolerance of damaged lines. The later tests
 * are about freshness. Reads may come from what the process remembers, so they change the file
 * through this process, behind its back or from a helper process, and then check which reads must
 * see the change. Where the file itself is to be tested, ResetCache is called between writing and
 * reading.
 */
#include "platform/registry.h"

#include "platform/exception.h"
#include "platform/filewatch.h"
#include "platform/requestscope.h"
#include "tests/support/helperprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

using platform::Hive;
using platform::Registry;
using platform::RegType;

namespace {

TEST(Registry, TypedValuesRoundTripWithAnyBytes) {
    const std::string key = "Software\\Quorvel\\GUI";
    // The explicit length keeps the NUL in the middle: 24 characters and the literal's own
    // terminator make 25, and the two UTF-8 bytes of an accented letter bring it to 27. Tab, line
    // break and percent sign matter because the hive file uses them for fields, lines and escapes.
    const std::string awkward = std::string("tab\there\r\nline % 100\0nul", 25) + "\xC3\xA9";
    Registry::WriteString(Hive::CurrentUser, key, "Text", awkward);
    // Too large for 32 bits and negative, so a narrower type or a lost sign on the way to the file
    // would show.
    Registry::WriteInteger(Hive::CurrentUser, key, "Count", -9000000000LL);
    Registry::WriteBinary(Hive::CurrentUser, key, "Blob", std::string("\x00\xff\x10", 3));
    Registry::WriteString(Hive::CurrentUser, key, "", "default value");
    Registry::ResetCache(); // read from the file, not from what this process remembers

    auto t = Registry::ReadValue(Hive::CurrentUser, key, "Text");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, RegType::String);
    EXPECT_EQ(t->text, awkward);
    auto i = Registry::ReadValue(Hive::CurrentUser, key, "Count");
    ASSERT_TRUE(i);
    EXPECT_EQ(i->type, RegType::Integer);
    EXPECT_EQ(i->number, -9000000000LL);
    auto b = Registry::ReadValue(Hive::CurrentUser, key, "Blob");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type, RegType::Binary);
    EXPECT_EQ(b->text, std::string("\x00\xff\x10", 3));
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "")->text, "default value");
    EXPECT_FALSE(Registry::ReadValue(Hive::CurrentUser, key, "Missing"));
    EXPECT_FALSE(Registry::ReadValue(Hive::CurrentUser, "Software\\Nothing", "Text"));
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirSpelling) {
    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "LocalIp", "1");
    // Same key and same value in another case: this must overwrite the first entry, not add a
    // second. The lists below therefore hold one name each, in the spelling of the first write,
    // while the data is that of the second.
    Registry::WriteString(Hive::CurrentUser, "SOFTWARE\\quorvel\\vxtransport", "LOCALIP", "2");
    EXPECT_TRUE(Registry::KeyExists(Hive::CurrentUser, "software\\QUORVEL"));
    EXPECT_TRUE(Registry::KeyExists(Hive::CurrentUser, "\\Software\\Quorvel\\")); // stray backslashes
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "localip")->text, "2");
    EXPECT_EQ(Registry::ValueNames(Hive::CurrentUser, "Software\\Quorvel\\VXTransport"),
              std::vector<std::string>{"LocalIp"});
    EXPECT_EQ(Registry::SubKeyNames(Hive::CurrentUser, "software\\quorvel"),
              std::vector<std::string>{"VXTransport"});
}

TEST(Registry, EnumerateAndDelete) {
    Registry::CreateKey(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers");
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain", "http://127.0.0.1/");
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXlog", "Log", "1");
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "a", "liba.so");
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "b", "libb.so");

    auto subs = Registry::SubKeyNames(Hive::LocalMachine, "Software\\Quorvel");
    // Sorted here so that the test does not depend on the order in which keys are listed. Known
    // Servers is missing from the expected names because only direct children are returned.
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<std::string>{"Harbrook", "VXlog"}));
    EXPECT_EQ(Registry::ValueNames(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers").size(),
              2u);

    // The value was written as "a", so deleting "A" must find it; the repeat answers false because
    // it is gone.
    EXPECT_TRUE(Registry::DeleteValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "A"));
    EXPECT_FALSE(
        Registry::DeleteValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "A"));
    // Deleting a key takes its subkeys along, while its sibling VXlog stays. A second delete of
    // the same key answers false.
    EXPECT_TRUE(Registry::DeleteKey(Hive::LocalMachine, "Software\\Quorvel\\Harbrook"));
    EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers"));
    EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "Software\\Quorvel\\VXlog"));
    EXPECT_FALSE(Registry::DeleteKey(Hive::LocalMachine, "Software\\Quorvel\\Harbrook"));
    // A key whose name merely starts like the deleted one stays.
    Registry::CreateKey(Hive::LocalMachine, "Software\\QuorvelX");
    Registry::DeleteKey(Hive::LocalMachine, "Software\\Quorvel");
    EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "Software\\QuorvelX"));
}

TEST(Registry, HiveFilesAreWhereTheDesktopExpectsAndPrivate) {
    // Both hives are written first, since their files must exist before stat can look at them.
    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel", "Installed", "/opt/quorvel/");
    Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    const std::string user = std::string(std::getenv("XDG_CONFIG_HOME")) + "/quorvel/HKEY_CURRENT_USER.reg";
    EXPECT_EQ(Registry::HivePath(Hive::CurrentUser), user);
    EXPECT_EQ(Registry::HivePath(Hive::LocalMachine), std::getenv("QUORVEL_MACHINE_HIVE"));
    for (const auto& path : {user, std::string(std::getenv("QUORVEL_MACHINE_HIVE"))}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type bits; what is left must be read and write for the owner and
        // nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    // Comes last because the checks above read this variable. HivePath has to notice the change at
    // once and fall back to the configuration folder.
    unsetenv("QUORVEL_MACHINE_HIVE");
    EXPECT_EQ(Registry::HivePath(Hive::LocalMachine),
              std::string(std::getenv("XDG_CONFIG_HOME")) + "/quorvel/HKEY_LOCAL_MACHINE.reg");
}

TEST(Registry, DamagedLinesCostOnlyThemselves) {
    const std::string path = Registry::HivePath(Hive::CurrentUser);
    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel", "Good", "yes");
    {
        std::ofstream f(path, std::ios::app);
        // Each line is a type letter, a name and data, split by tabs. 12abc is only partly a
        // number, zz is not hexadecimal, %G1 is no valid escape, and the next line has no fields.
        // The lines follow the key written above, so Late must still land in that key after four
        // bad lines.
        f << "I\tBadNumber\t12abc\nB\tBadHex\tzz\nS\tBadEscape\t%G1\ngarbage line\nS\tLate\tstill read\n";
    }
    Registry::ResetCache();
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, "Software\\Quorvel", "Good")->text, "yes");
    EXPECT_FALSE(Registry::ValueExists(Hive::CurrentUser, "Software\\Quorvel", "BadNumber"));
    EXPECT_FALSE(Registry::ValueExists(Hive::CurrentUser, "Software\\Quorvel", "BadHex"));
    EXPECT_FALSE(Registry::ValueExists(Hive::CurrentUser, "Software\\Quorvel", "BadEscape"));
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, "Software\\Quorvel", "Late")->text, "still read");
}

// Another process's write may leave a file whose identity (inode number, size, time stamp) equals
// the one this process read a moment ago: freed inode numbers are reused and stamps are coarse.
// Such a file must still be read again.
TEST(Registry, AChangeWithTheSameFileIdentityIsSeen) {
    const std::string key = "Software\\Quorvel\\VXTransport";
    Registry::WriteString(Hive::CurrentUser, key, "Passive", "1");
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "Passive")->text, "1"); // now cached
    const std::string path = Registry::HivePath(Hive::CurrentUser);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Finds the data of the value just written: the match starts at the tab, so at + 1 is the
    // digit. Replacing one digit by another leaves the file's length as it was.
    const auto at = text.rfind("\t1\n");
    ASSERT_NE(at, std::string::npos);
    text[at + 1] = '2';
    {
        // Opening for input and output writes over the existing file without truncating or
        // replacing it, which keeps its inode number.
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Puts the old access and modification times back, so that the time stamp does not give the
    // change away either.
    const timespec stamps[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // These are preconditions: if the inode or the size differed, the last check could pass
    // without testing the hard case.
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(Registry::ReadValue(Hive::CurrentUser, key, "Passive")->text, "2");
}

// A request reads the hive file once; what this process writes meanwhile (any thread) is seen at
// once, what another process writes from the next request on. A request after which nothing
// changed does not look at the file; without the watch on its folder every request looks.
TEST(Registry, WithinARequestChangesOfThisProcessAreSeenAtOnceOthersByTheNextRequest) {
    const std::string key = "Software\\Quorvel\\Stress";
    const auto number = [&](const std::string& name) {
        // A missing value becomes -1, a number this test never expects from a value that exists.
        const auto v = Registry::ReadValue(Hive::CurrentUser, key, name);
        return v ? v->number : -1;
    };
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "watched" : "without the watch");
        platform::FileWatch::ResetForTests(watched);
        // A new prefix for each pass, because P_1 from the first pass is still in the hive during
        // the second, where the name must start out missing.
        const std::string other = watched ? "P" : "Q";
        Registry::WriteInteger(Hive::CurrentUser, key, "Own", 1);
        {
            const platform::RequestScope request;
            EXPECT_EQ(number("Own"), 1);
            Registry::WriteInteger(Hive::CurrentUser, key, "Own", 2);
            EXPECT_EQ(number("Own"), 2);
            // Joined at once, so the 3 is written before the read that follows, and no other
            // thread runs during it.
            std::thread([&] { Registry::WriteInteger(Hive::CurrentUser, key, "Own", 3); }).join();
            EXPECT_EQ(number("Own"), 3);
        }
        {
            const platform::RequestScope request;
            EXPECT_EQ(number("Own"), 3);
        }
        // Taken after a request that has already read back the last write, so the comparison below
        // covers just one request with two reads.
        const std::uint64_t looks = platform::FileWatch::Looks();
        {
            const platform::RequestScope request;
            EXPECT_EQ(number("Own"), 3);
            // The answer "missing" may be remembered too. The helper then writes this very name,
            // and the next request must find it with the number 1.
            EXPECT_EQ(number(other + "_1"), -1);
        }
        EXPECT_EQ(platform::FileWatch::Looks(), looks) << "nothing changed since the last request";
        testsupport::HelperProcess writer({"reg-write", other, "2"});
        ASSERT_TRUE(writer.WaitFor("done"));
        // The helper has to be finished before the next scope opens, as a scope need not show what
        // others write while it is open.
        ASSERT_EQ(writer.Wait(), 0);
        {
            const platform::RequestScope request;
            EXPECT_EQ(number(other + "_1"), 1);
            EXPECT_EQ(number("Own"), 3);
        }
    }
    // The last pass ran without the watch; this turns it on again for whatever runs next in this
    // process.
    platform::FileWatch::ResetForTests(true);
}

TEST(Registry, ConcurrentWritersLoseNothing) {
    // Threads of this process and of two helper processes write distinct values at once.
    testsupport::HelperProcess a({"reg-write", "A", "40"});
    testsupport::HelperProcess b({"reg-write", "B", "40"});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread writes its own names, T0_0 to T3_39, so no write replaces another and
            // each one adds to the total.
            for (int i = 0; i < 40; ++i)
                Registry::WriteInteger(Hive::CurrentUser, "Software\\Quorvel\\Stress",
                                       "T" + std::to_string(t) + "_" + std::to_string(i), i);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(a.WaitFor("done"));
    EXPECT_TRUE(b.WaitFor("done"));
    // Four threads and two helpers with 40 values each make 160 + 80 = 240. If two writers started
    // from the same old content, the later one would wipe out the other's value and the total
    // would fall short.
    EXPECT_EQ(Registry::ValueNames(Hive::CurrentUser, "Software\\Quorvel\\Stress").size(), 4u * 40 + 2 * 40);
}

} // namespace
