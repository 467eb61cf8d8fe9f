/*
 * Gives a test a private set of folders and points the process at them through environment
 * variables. Entering a fresh home first leaves the previous one, and leaving closes the services
 * before deleting the folder. The path in g_home is the shared state that says whether there is a
 * home to leave. The rest prepares the Qt side: a pump hook for the GUI thread and a single
 * application object.
 */
#include "tests/support/testhome.h"

#include "common/base/pathinfo.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/support/guithread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {
std::string g_home;
}

const std::string& TestHome() {
    return g_home;
}

void EnterFreshHome() {
    LeaveHome();
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    g_home = tmpl;
    EnterHomeAt(g_home);
}

// g_home is not touched here, so LeaveHome does not delete a home entered only through this call.
void EnterHomeAt(const std::string& home) {
    namespace fs = std::filesystem;
    for (const char* sub : {"home", "data", "config", "state", "run"})
        fs::create_directories(home + "/" + sub);
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (home + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("QUORVEL_MACHINE_HIVE", (home + "/machine/HKEY_LOCAL_MACHINE.reg").c_str(), 1);
    // The caches are dropped only after the variables are set, so that what is read next comes
    // from the new home.
    platform::Registry::ResetCache();
    ResetPathInfo();
}

void LeaveHome() {
    if (g_home.empty())
        return;
    // Every service the test opened closes in its written order while its files still exist, so
    // the next test starts from nothing, as a fresh program would. The home goes even when a close
    // fails; the failure then reaches the caller.
    std::string failure;
    try {
        platform::CloseServices();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (std::getenv("QV_KEEP_TEST_HOME") == nullptr) {
        // The error_code overload keeps a failed removal from throwing, which would skip the
        // clearing below and hide a close failure.
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
    // Cleared before the throw, so a later LeaveHome returns at once instead of leaving the same
    // home twice.
    g_home.clear();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

void MarkInstalled() {
    platform::Registry::CreateKey(platform::Hive::CurrentUser, "Software\\Quorvel");
}

void PumpQtEvents(platform::TPumpInput input) {
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(input == platform::TPumpInput::Include
                                            ? QEventLoop::AllEvents
                                            : QEventLoop::ExcludeUserInputEvents);
}

void InstallGuiThreadPump() {
    platform::SetGuiThread();
    platform::SetPumpHook(&PumpQtEvents);
}

void EnsureCoreApp() {
    if (QCoreApplication::instance() != nullptr)
        return;
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "qvtest";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives for the rest of the process
}

} // namespace testsupport
