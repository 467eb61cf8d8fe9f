// The program's activity library as the idle monitor loads it: all five exports, the program's
// own input counts once, and without a display the session's idle time is not asked.
#include "desktop/monitoractivity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

TEST(ActivityLibrary, OwnInputCountsOnceAndTheMonitorLoadsIt) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    void* library = dlopen(QV_ACTIVITY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"KeyHook", "MouseHook", "SetKeyHook", "SetMouseHook", "IsThereActivity"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    auto keyHook = reinterpret_cast<activitylibrary::THookProc>(dlsym(library, "KeyHook"));
    auto isThereActivity =
        reinterpret_cast<activitylibrary::TIsThereActivityProc>(dlsym(library, "IsThereActivity"));
    isThereActivity();
    EXPECT_FALSE(isThereActivity());
    keyHook(0, 65, 0);
    EXPECT_TRUE(isThereActivity());
    EXPECT_FALSE(isThereActivity());
    dlclose(library);
    if (display != nullptr)
        setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
