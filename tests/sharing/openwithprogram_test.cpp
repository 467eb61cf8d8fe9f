#include "sharing/desktopentry.h"
#include "sharing/openwithmenu.h"
#include "sharing/openwithprogram.h"
#include "sharing/xdgapplications.h"
#include "tests/sharing/xdgfixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

struct TExpandCase {
    const char* Name;
    std::string Entry; // the lines after "[Desktop Entry]"
    std::string File;
    std::optional<Args> Expected;
};

// A failing case prints as its name, not as the bytes of the struct.
void PrintTo(const TExpandCase& c, std::ostream* os) {
    *os << c.Name;
}

class ExpandTest : public ::testing::TestWithParam<TExpandCase> {};

TEST_P(ExpandTest, FieldCodesBecomeWholeArguments) {
    const TExpandCase& c = GetParam();
    const auto entry = TDesktopEntry::Parse("[Desktop Entry]\nType=Application\n" + c.Entry);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Arguments(c.File), c.Expected);
}

const std::string kOdd = "/tmp/a b \"c\" ; rm -rf x $(touch y) `z` 'q'.txt";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandTest,
    ::testing::Values(
        TExpandCase{"PathCode", "Exec=viewer %f\n", "/tmp/a b.txt", Args{"viewer", "/tmp/a b.txt"}},
        TExpandCase{"OddNameStaysOneArgument", "Exec=viewer --open %F\n", kOdd,
                    Args{"viewer", "--open", kOdd}},
        TExpandCase{"UrlCodeOfPath", "Exec=viewer %u\n", "/tmp/a b#1.txt",
                    Args{"viewer", "file:///tmp/a%20b%231.txt"}},
        TExpandCase{"UrlCodeOfUrl", "Exec=player %U\n", "http://127.0.0.1:80/u_1_2_song.mp3",
                    Args{"player", "http://127.0.0.1:80/u_1_2_song.mp3"}},
        TExpandCase{"PathCodeOfFileUrl", "Exec=viewer %f\n", "file:///tmp/a%20b.txt",
                    Args{"viewer", "/tmp/a b.txt"}},
        TExpandCase{"NoCodeAppendsFile", "Exec=viewer -x\n", "/tmp/f", Args{"viewer", "-x", "/tmp/f"}},
        TExpandCase{"CodeInsideArgument", "Exec=\"/opt/my app/bin\" --file=%f\n", "/tmp/f",
                    Args{"/opt/my app/bin", "--file=/tmp/f"}},
        TExpandCase{"IconNameAndPercent", "Name=Viewer\nIcon=eye\nExec=viewer %i %c 100%% %f\n", "/tmp/f",
                    Args{"viewer", "--icon", "eye", "Viewer", "100%", "/tmp/f"}},
        TExpandCase{"NoIconDropsCode", "Exec=viewer %i %f\n", "/tmp/f", Args{"viewer", "/tmp/f"}},
        TExpandCase{"DeprecatedCodesDropped", "Exec=viewer %d %m %f\n", "/tmp/f", Args{"viewer", "/tmp/f"}},
        // A code inside quotes is not filled in: the shell gets "%f" as text and the file after it.
        TExpandCase{"QuotedCodeNotExpanded", "Exec=sh -c \"cat %f\"\n", kOdd,
                    Args{"sh", "-c", "cat %f", kOdd}},
        TExpandCase{"QuoteEscapes", "Exec=prog \"a\\\\\"b\\\\$c\" %f\n", "/f", Args{"prog", "a\"b$c", "/f"}},
        TExpandCase{"StringEscapes", "Exec=prog\\sone\\ttwo %f\n", "/f", Args{"prog", "one", "two", "/f"}},
        TExpandCase{"OpenQuote", "Exec=\"prog %f\n", "/f", std::nullopt},
        TExpandCase{"EmptyCommand", "Exec=\n", "/f", std::nullopt}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(DesktopEntryTest, ReadsItsOwnGroupAndTheUsersLanguage) {
    const std::string text =
        "# comment\n[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\n"
        "Name[de_AT]=Schauer\nExec=viewer %f\nMimeType=image/png;text/plain;a\\;b;\n"
        "Hidden=false\n[Desktop Action New]\nName=Other\nExec=other\n";
    const auto entry = TDesktopEntry::Parse(text, {"de_DE", "de"});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Name, "Betrachter");
    EXPECT_EQ(entry->Exec, "viewer %f");
    EXPECT_EQ(entry->MimeTypes, (Args{"image/png", "text/plain", "a;b"}));
    EXPECT_TRUE(entry->IsLaunchable());
    EXPECT_EQ(TDesktopEntry::Parse(text)->Name, "Viewer");

    EXPECT_FALSE(TDesktopEntry::Parse("[Other]\nName=x\n").has_value());
    EXPECT_FALSE(TDesktopEntry::Parse("[Desktop Entry]\nType=Link\nExec=x\n")->IsLaunchable());
    EXPECT_FALSE(
        TDesktopEntry::Parse("[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n")->IsLaunchable());
}

TEST(DesktopEntryTest, LanguagesAndUrls) {
    const char* saved = std::getenv("LC_ALL");
    const std::optional<std::string> before =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    setenv("LC_ALL", "de_AT.UTF-8@euro", 1);
    EXPECT_EQ(PreferredLanguages(), (Args{"de_AT@euro", "de_AT", "de@euro", "de"}));
    setenv("LC_ALL", "C", 1);
    EXPECT_TRUE(PreferredLanguages().empty());
    if (before)
        setenv("LC_ALL", before->c_str(), 1);
    else
        unsetenv("LC_ALL");

    EXPECT_TRUE(LooksLikeUrl("http://host/x"));
    EXPECT_TRUE(LooksLikeUrl("file:///tmp/x"));
    EXPECT_FALSE(LooksLikeUrl("/tmp/a:b"));
    EXPECT_FALSE(LooksLikeUrl("c:\\x"));
    EXPECT_FALSE(LooksLikeUrl("1ab://x"));
}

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

TEST_F(OpenWithTest, AssociationOfAnExtension) {
    WriteEntry("org.example.Listed.desktop",
               "Name=Listed Viewer\n" + RecorderExec(record_, "%f") + "MimeType=image/png;\n");
    WriteEntry("org.example.Chosen.desktop",
               "Name=Chosen Viewer\nExec=chosen-viewer %U\nMimeType=image/jpeg;\n");
    // Nothing but the user's default makes the chosen viewer open PNG pictures.
    WriteMimeApps(
        "[Default Applications]\nimage/png=org.example.Missing.desktop;org.example.Chosen.desktop;\n");

    EXPECT_EQ(GetAssociation(".png", false, 0), "Chosen Viewer");
    EXPECT_EQ(GetAssociation(".png", false, 1), "chosen-viewer %U");
    EXPECT_EQ(GetFriendlyAppName("/tmp/holiday.PNG"), "Chosen Viewer");
    // The DDE strings have no counterpart, and other kinds answer nothing.
    for (int kind : {2, 3, 4, 6, -1})
        EXPECT_EQ(GetAssociation(".png", false, kind), "") << kind;

    // Without the default the listing program takes over; its executable is the helper's path.
    WriteMimeApps("");
    EXPECT_EQ(GetAssociation(".png", false, 0), "Listed Viewer");
    EXPECT_EQ(GetAssociation(".png", false, 5), fs::path(QV_HELPER_PATH).string());

    // By application id, with or without ".desktop".
    EXPECT_EQ(GetAssociation("org.example.Chosen", false, 0), "Chosen Viewer");
    EXPECT_EQ(GetAssociation("org.example.Chosen.desktop", false, 0), "Chosen Viewer");
}

TEST_F(OpenWithTest, TypesWithoutProgramsAndDerivedTypes) {
    WriteEntry("texteditor.desktop", "Name=Text Editor\nExec=texteditor %f\nMimeType=text/plain;\n");
    // C source is a kind of plain text: the text editor opens it.
    EXPECT_EQ(GetAssociation(".c", false, 0), "Text Editor");
    // An extension no type claims, and a type no program takes, have no association.
    EXPECT_EQ(GetAssociation(".qvnosuchtype", false, 0), "");
    EXPECT_EQ(GetAssociation(".png", false, 1), "");
    EXPECT_EQ(GetAssociation("", false, 0), "");
    EXPECT_EQ(GetAssociation("no.such.app", false, 0), "");
    EXPECT_FALSE(OpenWithProgram("/tmp/x.qvnosuchtype", false, ""));
    EXPECT_FALSE(OpenWithProgram("/tmp/x.png", false, ""));
}

TEST_F(OpenWithTest, HiddenRemovedAndShadowedEntries) {
    // The same id further down the folders is hidden by the user's own hidden entry.
    WriteFile(
        testsupport::TestHome() + "/system/applications/shadowed.desktop",
        "[Desktop Entry]\nType=Application\nName=System Viewer\nExec=sysview %f\nMimeType=image/png;\n");
    WriteEntry("shadowed.desktop", "Name=Gone\nExec=x\nHidden=true\n");
    EXPECT_EQ(GetAssociation(".png", false, 0), "");
    fs::remove(dataHome_ + "/applications/shadowed.desktop");
    EXPECT_EQ(GetAssociation(".png", false, 0), "System Viewer");

    // A removed association drops the listing; an entry whose TryExec is missing is not installed.
    WriteMimeApps("[Removed Associations]\nimage/png=shadowed.desktop\n");
    EXPECT_EQ(GetAssociation(".png", false, 0), "");
    WriteEntry("kde/tried.desktop",
               "Name=Tried\nTryExec=/nonexistent/tried\nExec=tried %f\nMimeType=image/png;\n");
    EXPECT_EQ(GetAssociation(".png", false, 0), "");
    EXPECT_EQ(GetAssociation("kde-tried.desktop", false, 0), "");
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

TEST_F(OpenWithTest, OpensUrlsAndChosenPrograms) {
    WriteEntry("recorder.desktop", "Name=Recorder\n" + RecorderExec(record_, "%u"));
    const std::string url = "http://127.0.0.1:4711/user_12_300_my song.mp3";
    ASSERT_TRUE(OpenWithProgram(url, false, "recorder.desktop"));
    auto recorded = WaitForRecord(record_);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], url);

    fs::remove(record_);
    ASSERT_TRUE(OpenWithProgram("/tmp/a b.txt", false, "recorder"));
    recorded = WaitForRecord(record_);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], "file:///tmp/a%20b.txt");
}

TEST_F(OpenWithTest, ProgramThatCannotStart) {
    WriteEntry("broken.desktop", "Name=Broken\nExec=/nonexistent/program %f\nMimeType=image/png;\n");
    EXPECT_EQ(GetAssociation(".png", false, 0), "Broken");
    EXPECT_FALSE(OpenWithProgram("/tmp/x.png", false, ""));
    EXPECT_FALSE(TFileOpenHandler::StartProgram({}, ""));
}

TEST_F(OpenWithTest, OpenWithMenuOrderAndDuplicates) {
    WriteEntry("a-lister.desktop", "Name=Lister A\nExec=a %f\nMimeType=text/x-csrc;\n");
    WriteEntry("b-lister.desktop", "Name=Lister B\nExec=b %f\nMimeType=text/x-csrc;\n");
    WriteEntry("twin.desktop", "Name=Lister B\nExec=twin %f\nMimeType=text/x-csrc;\n");
    WriteEntry("added.desktop", "Name=Added\nExec=added %f\n");
    WriteEntry("default.desktop", "Name=Default\nExec=default %f\n");
    WriteEntry("plain.desktop", "Name=Plain Editor\nExec=plain %f\nMimeType=text/plain;\n");
    WriteMimeApps("[Added Associations]\ntext/x-csrc=added.desktop;\n"
                  "[Default Applications]\ntext/x-csrc=default.desktop\n");

    TOpenWithMenu menu("friend", "2024-01-02 03:04:05", 1234, 77, "officedoc", "/tmp/main.c");
    std::vector<std::string> names;
    for (int i = 0; i < menu.GetCount(); ++i) {
        names.push_back(menu.GetName(i));
        EXPECT_FALSE(menu.GetByExe(i));
    }
    // Default, added, listing programs by id (the twin of Lister B gives no entry), derived type.
    EXPECT_EQ(names, (Args{"Default", "Added", "Lister A", "Lister B", "Plain Editor"}));
    EXPECT_EQ(menu.GetKey(0), "default.desktop");
    EXPECT_EQ(menu.GetKey(3), "b-lister.desktop");
    EXPECT_EQ(menu.UserId, "friend");
    EXPECT_EQ(menu.FileId, 77);
    EXPECT_EQ(menu.Size, 1234);

    EXPECT_EQ(TOpenWithMenu("f", "", 0, 1, "general", "/tmp/x.qvnosuchtype").GetCount(), 0);
    EXPECT_EQ(TOpenWithMenu("f", "", 0, 1, "general", "/tmp/noextension").GetCount(), 0);
}

} // namespace
