#pragma once

#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A desktop of the test's own: application entries in the test home's XDG_DATA_HOME, a
// mimeapps.list in its XDG_CONFIG_HOME, and system folders that hold nothing but the shared MIME
// database (linked from the machine's), so no program installed on the machine takes part.
//
// GIO reads the XDG folder variables once per process and notices later changes of the folders
// through file monitors, a moment after they happen. So a test writes its whole desktop before its
// first lookup, and each test runs in a process of its own, as ctest runs them; a test that finds
// GIO already bound to another test's folders is skipped rather than answered from them.
class XdgFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
        }
        const std::string home = testsupport::TestHome();
        const fs::path system = fs::path(home) / "system";
        fs::create_directories(system);
        fs::create_symlink(SystemMimeFolder(), system / "mime");
        setenv("XDG_DATA_DIRS", system.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (home + "/etc-xdg").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        dataHome_ = std::getenv("XDG_DATA_HOME");
        configHome_ = std::getenv("XDG_CONFIG_HOME");
        fs::create_directories(dataHome_ + "/applications");
        fs::create_directories(configHome_);
        const char* const* systemDirs = g_get_system_data_dirs();
        if (configHome_ != g_get_user_config_dir() || systemDirs[0] == nullptr ||
            system.string() != systemDirs[0])
            GTEST_SKIP() << "GIO of this process reads another test's folders: run the test alone";
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    static std::string SystemMimeFolder() {
        std::string dirs = "/usr/local/share:/usr/share";
        if (const char* value = std::getenv("XDG_DATA_DIRS"); value != nullptr && *value != '\0')
            dirs = value;
        size_t start = 0;
        while (start <= dirs.size()) {
            const size_t end = dirs.find(':', start);
            const std::string folder =
                dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (std::filesystem::exists(folder + "/mime/mime.cache"))
                return folder + "/mime";
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return "/usr/share/mime";
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // An application entry in the data home (id may hold a sub-folder: "kde/foo.desktop"), with
    // the folder's type index brought up to date as installing a program does.
    void WriteEntry(const std::string& id, const std::string& body) {
        WriteEntryIn(dataHome_ + "/applications", id, body);
    }
    // The same in the system's data folder.
    void WriteSystemEntry(const std::string& id, const std::string& body) {
        WriteEntryIn(testsupport::TestHome() + "/system/applications", id, body);
    }
    static void WriteEntryIn(const std::string& folder, const std::string& id, const std::string& body) {
        WriteFile(folder + "/" + id, "[Desktop Entry]\nType=Application\n" + body);
        auto indexer = testsupport::HelperProcess::Program({"update-desktop-database", "-q", folder});
        ASSERT_EQ(indexer.Wait(), 0) << "update-desktop-database " << folder;
    }

    void WriteMimeApps(const std::string& text) { WriteFile(configHome_ + "/mimeapps.list", text); }

    // The Exec value that starts the recording helper, writing to the given file.
    static std::string RecorderExec(const std::string& record, const std::string& codes) {
        return "Exec=\"" + std::string(QV_HELPER_PATH) + "\" record-args \"" + record + "\" " + codes + "\n";
    }

    // What the recording helper wrote: working folder, descriptors, then arguments. Empty when
    // nothing came within the time.
    static std::vector<std::string> WaitForRecord(const std::string& record, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record, std::ios::binary);
        std::vector<std::string> items;
        std::string item;
        while (std::getline(in, item, '\0'))
            items.push_back(item);
        return items;
    }

    std::string dataHome_;
    std::string configHome_;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
