/*
 * Checks that the desktop hooks turn the clipboard's URLs into local file paths, leave the
 * caller's list alone off the GUI thread, and give nothing for plain text.
 */
#include "desktop/app/clipboardfiles.h"

#include "common/base/fileutils.h"
#include "platform/pump.h"
#include "tests/desktop/desktopapp.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

QGuiApplication& App() {
    return DesktopApp();
}

TEST(DesktopHooks, ClipboardFilesInClipboardOrder) {
    App();
    InstallDesktopHooks();
    EXPECT_TRUE(platform::IsGuiThread());

    auto* mime = new QMimeData;
    // The web address sits between two files, so the expected pair shows it dropped, the order
    // kept and the space left unescaped.
    mime->setUrls({QUrl::fromLocalFile("/home/u/b.txt"), QUrl("https://example.invalid/x"),
                   QUrl::fromLocalFile("/home/u/a b.txt")});
    // The clipboard takes ownership of mime, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(mime);

    std::vector<std::string> files;
    GetClipboardFiles(files);
    EXPECT_EQ(files, (std::vector<std::string>{"/home/u/b.txt", "/home/u/a b.txt"}));

    // Off the GUI thread the clipboard is not touched.
    std::vector<std::string> fromWorker{"kept"};
    std::thread worker([&] { GetClipboardFiles(fromWorker); });
    // Joining first makes it safe to read fromWorker, which the thread holds by reference.
    worker.join();
    EXPECT_EQ(fromWorker, std::vector<std::string>{"kept"});

    QGuiApplication::clipboard()->setText("just text");
    // Drops the two paths found earlier, which would otherwise hide an empty result.
    files.clear();
    GetClipboardFiles(files);
    EXPECT_TRUE(files.empty());
    SetClipboardFilesProvider(nullptr);
}

} // namespace
