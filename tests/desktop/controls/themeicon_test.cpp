#include "desktop/controls/themeicon.h"

#include "tests/desktop/desktopapp.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A small icon theme written by the test: some names only in their "-symbolic" form (as Adwaita
// 43 keeps them), each picture one solid colour so the test can tell whose it is.
class ThemeIconTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        savedPaths = QIcon::themeSearchPaths();
        savedTheme = QIcon::themeName();
        ASSERT_TRUE(dir.isValid());
        const QString root = dir.path() + "/testtheme";
        ASSERT_TRUE(QDir().mkpath(root + "/16x16/actions"));
        QFile index(root + "/index.theme");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=testtheme\nDirectories=16x16/actions\n\n"
                    "[16x16/actions]\nSize=16\nType=Fixed\n");
        index.close();
        Write(root + "/16x16/actions/go-next-symbolic.png", Qt::red);
        Write(root + "/16x16/actions/window-close.png", Qt::green);
        QIcon::setThemeSearchPaths({dir.path()});
        QIcon::setThemeName("testtheme");
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedTheme);
    }
    static void Write(const QString& path, QColor colour) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path));
    }
    static QColor Centre(const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixelColor(8, 8); }

    QTemporaryDir dir;
    QStringList savedPaths;
    QString savedTheme;
};

TEST_F(ThemeIconTest, NameThenSymbolicThenOurOwnPicture) {
    EXPECT_EQ(Centre(ThemeIcon("window-close")), QColor(Qt::green)); // the theme's own name
    EXPECT_EQ(Centre(ThemeIcon("go-next")), QColor(Qt::red));        // only its symbolic form
    // Neither: our picture, which draws; a name we don't draw falls to the caller's.
    const QIcon previous = ThemeIcon("go-previous");
    EXPECT_TRUE(IconDraws(previous, {16, 16}));
    EXPECT_NE(Centre(previous), QColor(Qt::red));
    EXPECT_TRUE(ThemeIcon("no-such-name").isNull());
    EXPECT_EQ(Centre(ThemeIcon("no-such-name", ThemeIcon("go-next"))), QColor(Qt::red));
}

TEST_F(ThemeIconTest, EveryNameWeDrawDrawsWithoutATheme) {
    QIcon::setThemeName(QString());
    for (const char* name :
         {"go-previous", "go-next", "go-up", "window-close", "avatar-default", "folder", "text-x-generic",
          "mail-unread", "mail-read", "user-available", "user-offline", "document-edit", "quorvel"})
        EXPECT_TRUE(IconDraws(ThemeIcon(name), {22, 22})) << name;
    EXPECT_FALSE(IconDraws(QIcon(), {22, 22}));
    QPixmap empty(22, 22);
    empty.fill(Qt::transparent);
    EXPECT_FALSE(IconDraws(QIcon(empty), {22, 22}));
}

TEST_F(ThemeIconTest, TheInstalledDefaultThemeWhereThePlatformNamesNone) {
    // A "default" theme in a search folder, as the system installs one; the platform names none.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/default"));
    QFile index(dir.path() + "/default/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=default\nInherits=testtheme\n");
    index.close();
    QIcon::setThemeName(QString());
    UseDesktopIconTheme();
    EXPECT_EQ(QIcon::themeName(), "default");
    EXPECT_EQ(Centre(ThemeIcon("window-close")), QColor(Qt::green));
    // A theme the platform chose stays.
    QIcon::setThemeName("testtheme");
    UseDesktopIconTheme();
    EXPECT_EQ(QIcon::themeName(), "testtheme");
}

} // namespace
