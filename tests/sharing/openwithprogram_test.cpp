#include "sharing/openwithprogram.h"

#include "sharing/openwithmenu.h"
#include "sharing/xdgapplications.h"
#include "tests/sharing/xdgfixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

TEST(ExtractFileExtTest, LastDotOfTheLastName) {
    EXPECT_EQ(ExtractFileExt("/a.b/report.doc"), ".doc");
    EXPECT_EQ(ExtractFileExt("/a.b/report"), "");
    EXPECT_EQ(ExtractFileExt("archive.tar.gz"), ".gz");
    EXPECT_EQ(ExtractFileExt("http://h:1/u_1_2_song.mp3"), ".mp3");
}

class OpenWithTest : public XdgFixture {
  protected:
    void SetUp() override {
        XdgFixture::SetUp();
        testsupport::EnsureCoreApp();
        record_ = testsupport::TestHome() + "/record";
    }
    std::string record_;
};

// Which program the desktop names for a file type: one desktop per case, as it stands before the
// first question (each case runs in a process of its own).
struct TAssociationCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> UserEntries; // id, lines after the group
    std::vector<std::pair<std::string, std::string>> SystemEntries;
    std::string MimeApps;
    std::string Key;
    std::string Expected; // the friendly name; empty for no association
};

void PrintTo(const TAssociationCase& c, std::ostream* out) {
    *out << c.Name;
}

class AssociationTest : public OpenWithTest, public ::testing::WithParamInterface<TAssociationCase> {};

TEST_P(AssociationTest, FriendlyNameOfTheKey) {
    const TAssociationCase& c = GetParam();
    for (const auto& [id, body] : c.UserEntries)
        WriteEntry(id, body);
    for (const auto& [id, body] : c.SystemEntries)
        WriteSystemEntry(id, body);
    WriteMimeApps(c.MimeApps);
    EXPECT_EQ(GetAssociation(c.Key, false, static_cast<int>(TAssocKind::FriendlyAppName)), c.Expected);
}

const std::string kListed = "Name=Listed Viewer\nExec=true --listed %f\nMimeType=image/png;\n";
const std::string kChosen = "Name=Chosen Viewer\nExec=true --chosen %U\nMimeType=image/jpeg;\n";
const std::string kSystem = "Name=System Viewer\nExec=true --system %f\nMimeType=image/png;\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, AssociationTest,
    ::testing::Values(
        // Nothing but the user's default makes the chosen viewer open PNG pictures; a default that
        // is not installed is passed over.
        TAssociationCase{"UsersDefault",
                         {{"org.example.Listed.desktop", kListed}, {"org.example.Chosen.desktop", kChosen}},
                         {},
                         "[Default Applications]\nimage/png=org.example.Missing.desktop;"
                         "org.example.Chosen.desktop;\n",
                         ".png",
                         "Chosen Viewer"},
        TAssociationCase{"ListingProgramWithoutDefault",
                         {{"org.example.Listed.desktop", kListed}, {"org.example.Chosen.desktop", kChosen}},
                         {},
                         "",
                         ".PNG",
                         "Listed Viewer"},
        // C source is a kind of plain text: the text editor opens it.
        TAssociationCase{"DerivedType",
                         {{"texteditor.desktop", "Name=Text Editor\nExec=true %f\nMimeType=text/plain;\n"}},
                         {},
                         "",
                         ".c",
                         "Text Editor"},
        TAssociationCase{"SystemEntry", {}, {{"shadowed.desktop", kSystem}}, "", ".png", "System Viewer"},
        // The same id in the user's folder hides the system's entry.
        TAssociationCase{"HiddenByTheUser",
                         {{"shadowed.desktop", "Name=Gone\nExec=true\nHidden=true\n"}},
                         {{"shadowed.desktop", kSystem}},
                         "",
                         ".png",
                         ""},
        TAssociationCase{"RemovedAssociation",
                         {},
                         {{"shadowed.desktop", kSystem}},
                         "[Removed Associations]\nimage/png=shadowed.desktop\n",
                         ".png",
                         ""},
        // An entry whose TryExec or program is missing is not installed.
        TAssociationCase{"MissingTryExec",
                         {{"kde/tried.desktop",
                           "Name=Tried\nTryExec=/nonexistent/tried\nExec=true %f\nMimeType=image/png;\n"}},
                         {},
                         "",
                         ".png",
                         ""},
        TAssociationCase{
            "MissingProgram",
            {{"broken.desktop", "Name=Broken\nExec=/nonexistent/program %f\nMimeType=image/png;\n"}},
            {},
            "",
            ".png",
            ""},
        // By application id, with or without ".desktop", sub-folders joined by "-".
        TAssociationCase{
            "ById", {{"org.example.Chosen.desktop", kChosen}}, {}, "", "org.example.Chosen", "Chosen Viewer"},
        TAssociationCase{"ByIdWithSuffix",
                         {{"kde/chosen.desktop", kChosen}},
                         {},
                         "",
                         "kde-chosen.desktop",
                         "Chosen Viewer"},
        // An extension no type claims, and a type no program takes, have no association.
        TAssociationCase{
            "UnknownExtension", {{"org.example.Listed.desktop", kListed}}, {}, "", ".qvnosuchtype", ""},
        TAssociationCase{"TypeWithoutProgram", {{"org.example.Listed.desktop", kListed}}, {}, "", ".mp3", ""},
        TAssociationCase{"UnknownId", {{"org.example.Listed.desktop", kListed}}, {}, "", "no.such.app", ""},
        TAssociationCase{"EmptyKey", {{"org.example.Listed.desktop", kListed}}, {}, "", "", ""}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(OpenWithTest, KindsOfAssociationString) {
    WriteEntry("org.example.Listed.desktop",
               "Name=Listed Viewer\n" + RecorderExec(record_, "%f") + "MimeType=image/png;\n");
    EXPECT_EQ(GetFriendlyAppName("/tmp/holiday.PNG"), "Listed Viewer");
    EXPECT_EQ(GetAssociation(".png", false, static_cast<int>(TAssocKind::Command)),
              "\"" + std::string(QV_HELPER_PATH) + "\" record-args \"" + record_ + "\" %f");
    EXPECT_EQ(GetAssociation(".png", false, static_cast<int>(TAssocKind::Executable)),
              fs::path(QV_HELPER_PATH).string());
    // The DDE strings have no counterpart, and other kinds answer nothing.
    for (int kind : {2, 3, 4, 6, -1})
        EXPECT_EQ(GetAssociation(".png", false, kind), "") << kind;
    EXPECT_FALSE(OpenWithProgram("/tmp/x.qvnosuchtype", false, ""));
    EXPECT_FALSE(OpenWithProgram("/tmp/x.mp3", false, ""));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(OpenWithTest, ByExecutableName) {
    WriteEntry("recorder.desktop", "Name=Recorder\n" + RecorderExec(record_, "%f"));
    const std::string helper = fs::path(QV_HELPER_PATH).filename().string();
    EXPECT_EQ(GetAssociation(helper, true, 0), "Recorder");
    // A program on PATH without an entry of its own goes by its file name.
    EXPECT_EQ(GetAssociation("sh", true, 0), "sh");
    EXPECT_NE(GetAssociation("sh", true, 5).find("/sh"), std::string::npos);
    EXPECT_EQ(GetAssociation("qv-no-such-program", true, 0), "");

    const std::string file = testsupport::TestHome() + "/plain file";
    ASSERT_TRUE(OpenWithProgram(file, true, helper));
    const auto recorded = WaitForRecord(record_);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], file);
}

// A file name full of what a shell would act on reaches the program as one argument, untouched,
// and nothing in it runs.
TEST_F(OpenWithTest, OpensWithTheFileAsOneArgumentAndNoShell) {
    const std::string work = testsupport::TestHome() + "/work folder";
    fs::create_directories(work);
    WriteEntry("recorder.desktop", "Name=Recorder\n" + RecorderExec(record_, "--name=%c %f") +
                                       "MimeType=image/png;\nPath=" + work + "\n");
    const std::string folder = testsupport::TestHome() + "/files";
    fs::create_directories(folder);
    const std::string file =
        folder + "/it's a \"test\" ; touch PWNED1 $(touch PWNED2) `touch PWNED3` & >x.png";
    WriteFile(file, "png");

    ASSERT_TRUE(OpenWithProgram(file, false, ""));
    const auto recorded = WaitForRecord(record_);
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0], work); // the entry's working folder
    EXPECT_EQ(recorded[1], "");   // no descriptor of ours reached it
    EXPECT_EQ(recorded[2], "--name=Recorder");
    EXPECT_EQ(recorded[3], file);
    for (const std::string& place : {work, folder, testsupport::TestHome(), fs::current_path().string()})
        for (const char* name : {"PWNED1", "PWNED2", "PWNED3", "x.png"})
            EXPECT_FALSE(fs::exists(place + "/" + name)) << place << "/" << name;
}

// A program that takes URLs gets addresses as they are (local files as their paths, as the
// desktop hands them over); one that takes only paths gets the path of a file: URL and is never
// started with a web address it could not open.
TEST_F(OpenWithTest, UrlsReachOnlyProgramsThatTakeThem) {
    WriteEntry("recorder.desktop", "Name=Recorder\n" + RecorderExec(record_, "%u"));
    const std::string other = testsupport::TestHome() + "/other";
    WriteEntry("pathonly.desktop", "Name=Path Only\n" + RecorderExec(other, "%f"));

    const std::string url = "http://127.0.0.1:4711/user_12_300_my%20song.mp3";
    ASSERT_TRUE(OpenWithProgram(url, false, "recorder.desktop"));
    auto recorded = WaitForRecord(record_);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], url);

    fs::remove(record_);
    ASSERT_TRUE(OpenWithProgram("/tmp/a b#1.txt", false, "recorder"));
    recorded = WaitForRecord(record_);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], "/tmp/a b#1.txt");

    EXPECT_FALSE(OpenWithProgram(url, false, "pathonly"));
    ASSERT_TRUE(OpenWithProgram("file:///tmp/a%20b.txt", false, "pathonly"));
    recorded = WaitForRecord(other);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], "/tmp/a b.txt");
}

// An entry that runs in a terminal is started inside the desktop's terminal emulator, the file
// still one argument of its own.
TEST_F(OpenWithTest, TerminalProgramsRunInATerminal) {
    const std::string bin = testsupport::TestHome() + "/bin";
    fs::create_directories(bin);
    const std::string terminalRecord = testsupport::TestHome() + "/terminal";
    // Every terminal GIO may look for is ours, so none installed on the machine takes part.
    for (const char* name : {"xdg-terminal-exec", "kgx", "gnome-terminal", "mate-terminal", "xfce4-terminal",
                             "tilix", "konsole", "nxterm", "color-xterm", "rxvt", "dtterm", "xterm"}) {
        const std::string script = bin + "/" + name;
        WriteFile(script, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + terminalRecord + ".part' && mv '" +
                              terminalRecord + ".part' '" + terminalRecord + "'\n");
        ::chmod(script.c_str(), 0755);
    }
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    WriteEntry("console.desktop", "Name=Console Viewer\nTerminal=true\n" + RecorderExec(record_, "%f"));

    const std::string file = testsupport::TestHome() + "/a \"b\" c.txt";
    const bool opened = OpenWithProgram(file, false, "console");
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(opened);
    const auto recorded = WaitForRecord(terminalRecord);
    ASSERT_GE(recorded.size(), 4u);
    EXPECT_EQ(fs::path(recorded[0]).parent_path(), fs::path(bin));
    // The terminal is told to run the program: its arguments end with the program's own.
    EXPECT_EQ(recorded[recorded.size() - 1], file);
    EXPECT_EQ(recorded[recorded.size() - 2], record_);
    EXPECT_EQ(recorded[recorded.size() - 3], "record-args");
}

TEST_F(OpenWithTest, OpenWithMenuOrderAndDuplicates) {
    WriteEntry("a-lister.desktop", "Name=Lister A\nExec=true a %f\nMimeType=text/x-csrc;\n");
    WriteEntry("b-lister.desktop", "Name=Lister B\nExec=true b %f\nMimeType=text/x-csrc;\n");
    WriteEntry("twin.desktop", "Name=Lister B\nExec=true twin %f\nMimeType=text/x-csrc;\n");
    WriteEntry("kdeonly.desktop", "Name=Elsewhere\nExec=true k %f\nMimeType=text/x-csrc;\nOnlyShowIn=KDE;\n");
    WriteEntry("added.desktop", "Name=Added\nExec=true added %f\n");
    WriteEntry("default.desktop", "Name=Default\nExec=true default %f\n");
    WriteEntry("plain.desktop", "Name=Plain Editor\nExec=true plain %f\nMimeType=text/plain;\n");
    WriteMimeApps("[Added Associations]\ntext/x-csrc=added.desktop;\n"
                  "[Default Applications]\ntext/x-csrc=default.desktop\n");

    TOpenWithMenu menu("friend", "2024-01-02 03:04:05", 1234, 77, "officedoc", "/tmp/main.c");
    std::vector<std::string> names;
    for (int i = 0; i < menu.GetCount(); ++i) {
        names.push_back(menu.GetName(i));
        EXPECT_FALSE(menu.GetByExe(i));
    }
    // Default, added, the listing programs (one of the two named "Lister B"), then the program of
    // the type C source derives from; the program only KDE shows is left out here.
    ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "Default");
    EXPECT_EQ(names[1], "Added");
    EXPECT_EQ((std::set<std::string>{names[2], names[3]}), (std::set<std::string>{"Lister A", "Lister B"}));
    EXPECT_EQ(names[4], "Plain Editor");
    EXPECT_EQ(menu.GetKey(0), "default.desktop");
    EXPECT_EQ(menu.UserId, "friend");
    EXPECT_EQ(menu.FileId, 77);
    EXPECT_EQ(menu.Size, 1234);

    EXPECT_EQ(TOpenWithMenu("f", "", 0, 1, "general", "/tmp/x.qvnosuchtype").GetCount(), 0);
    EXPECT_EQ(TOpenWithMenu("f", "", 0, 1, "general", "/tmp/noextension").GetCount(), 0);
}

} // namespace
