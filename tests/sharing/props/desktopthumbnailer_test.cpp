// The desktop's thumbnails: installed thumbnailer entries, their argument lists, a real video
// thumbnailed by the installed thumbnailer, the shared cache, and a thumbnailer that never ends.

#include "sharing/props/desktopthumbnailer.h"

#include "sharing/props/thumbs.h"
#include "tests/support/testhome.h"

#include <QCryptographicHash>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The thumbnailers' time limit for one test, restored after it.
class TimeLimit {
  public:
    explicit TimeLimit(int ms) : saved_(TDesktopThumbnailer::TimeLimitMs.exchange(ms)) {}
    ~TimeLimit() { TDesktopThumbnailer::TimeLimitMs = saved_; }

  private:
    int saved_;
};

std::string Home() {
    return testsupport::TestHome();
}

std::string MakeVideo() {
    const std::string path = Home() + "/clip.mp4";
    const std::string command = "ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=5 -t 1 -pix_fmt yuv420p " +
                                path + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? path : "";
}

TEST(DesktopThumbnailerTest, EntriesAndArguments) {
    TThumbnailerEntry entry;
    ASSERT_TRUE(ParseThumbnailerEntry("# c\n[Thumbnailer Entry]\nTryExec=tool\nExec=tool -s %s %u \"%o\" %%\n"
                                      "MimeType=video/mp4;video/webm;\n[Other]\nExec=nothing\n",
                                      entry));
    EXPECT_EQ(entry.TryExec, "tool");
    EXPECT_EQ(entry.MimeTypes, (std::vector<std::string>{"video/mp4", "video/webm"}));
    EXPECT_FALSE(ParseThumbnailerEntry("[Thumbnailer Entry]\nMimeType=video/mp4;\n", entry));
    // A name with blanks and shell characters stays one argument: no shell ever reads it.
    const std::vector<std::string> args =
        ThumbnailerArguments("tool -s %s %u \"%o\" %% -i %i", "/f/a b;$(x).mp4", "/t/out.png", 96);
    EXPECT_EQ(args, (std::vector<std::string>{"tool", "-s", "96", "file:///f/a%20b;$(x).mp4", "/t/out.png",
                                              "%", "-i", "/f/a b;$(x).mp4"}));
}

TEST(DesktopThumbnailerTest, VideoThroughTheInstalledThumbnailer) {
    // The real thumbnailer, on a machine that may be busy: its limit is not what is tested here.
    const TimeLimit generous(120000);
    const std::string video = MakeVideo();
    ASSERT_FALSE(video.empty());
    TBitmap bitmap;
    ASSERT_TRUE(TDesktopThumbnailer::FromThumbnailer(video, 96, bitmap));
    EXPECT_EQ(bitmap.Width(), 96);
    EXPECT_LE(bitmap.Height(), 96);
    // TThumbs asks the desktop for files that are no pictures, and fits its box.
    TThumbs thumbs;
    thumbs.Width = 48;
    thumbs.Height = 48;
    TBitmap small;
    ASSERT_TRUE(thumbs.LoadThumbnail(video, small));
    EXPECT_EQ(small.Width(), 48);
}

TEST(DesktopThumbnailerTest, SharedCacheIsUsedWhenFresh) {
    const std::string file = Home() + "/doc.odt";
    std::ofstream(file) << "not really a document";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded);
    const std::string folder = std::string(std::getenv("HOME")) + "/cache/thumbnails/normal";
    ::setenv("XDG_CACHE_HOME", (std::string(std::getenv("HOME")) + "/cache").c_str(), 1);
    std::filesystem::create_directories(folder);
    const std::string thumb =
        folder + "/" + QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex().toStdString() +
        ".png";
    QImage picture(128, 64, QImage::Format_ARGB32);
    picture.fill(QColor(0, 200, 0));
    picture.setText("Thumb::URI", uri);
    picture.setText("Thumb::MTime", QString::number(st.st_mtim.tv_sec));
    ASSERT_TRUE(picture.save(QString::fromStdString(thumb), "PNG"));
    TBitmap bitmap;
    ASSERT_TRUE(TDesktopThumbnailer::FromCache(file, bitmap));
    EXPECT_EQ(bitmap.Width(), 128);
    EXPECT_EQ(bitmap.Pixel(5, 5), 0x00C800u);
    // Made for another modification time: stale, not used.
    picture.setText("Thumb::MTime", QString::number(st.st_mtim.tv_sec - 10));
    ASSERT_TRUE(picture.save(QString::fromStdString(thumb), "PNG"));
    EXPECT_FALSE(TDesktopThumbnailer::FromCache(file, bitmap));
    ::unsetenv("XDG_CACHE_HOME");
}

// A thumbnailer of ours that never ends is stopped at the time limit.
TEST(DesktopThumbnailerTest, ThumbnailerThatHangsIsEnded) {
    const std::string data = std::getenv("XDG_DATA_HOME");
    std::filesystem::create_directories(data + "/thumbnailers");
    std::ofstream(data + "/thumbnailers/hang.thumbnailer")
        << "[Thumbnailer Entry]\nTryExec=sh\nExec=sh -c \"sleep 60\" %o\nMimeType=text/plain;\n";
    const std::string file = Home() + "/x.txt";
    std::ofstream(file) << "plain text";
    const TimeLimit limit(2000);
    TBitmap bitmap;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TDesktopThumbnailer::FromThumbnailer(file, 96, bitmap));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2000));
    EXPECT_LT(took, std::chrono::seconds(50)); // far from the 60 s the thumbnailer would take
}

} // namespace
