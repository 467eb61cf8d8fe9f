/*
 * Gets a thumbnail for a file from the shared cache or, failing that, from an installed
 * thumbnailer program. The cache picture is found by a hash of the file's URI and must name the
 * same URI and modification time. Otherwise the ".thumbnailer" entries are parsed until one
 * handles the file's MIME type; its Exec line becomes an argument list that runs under a time
 * limit and writes into a temporary folder. Both ways read their picture through LoadPicture, and
 * Thumbnail fits larger cache pictures to the wanted size.
 */
#include "sharing/props/desktopthumbnailer.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "sharing/props/picturereader.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// POSIX leaves this declaration to the program; it is passed on so that the child inherits the
// environment.
extern char** environ;

namespace {

// A small compressed file can unpack to a huge picture, so the byte limit alone does not bound
// memory; 8000 x 5000 pixels just fit.
constexpr std::uint64_t kMaxPicturePixels = 40'000'000;

// A variable that is set but empty counts as unset, as the XDG base directory rules ask.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string Home() {
    return EnvOr("HOME", "/");
}

// A picture file read back as untrusted input: size and pixel count bounded, alpha on white,
// shrunk to fit size x size (0: as it is). Without installed picture readers nothing is read.
bool LoadPicture(const std::string& path, int size, TBitmap& bitmap, TPictureTexts* texts = nullptr) {
    struct stat st {};
    // Refusing anything but a regular file keeps a pipe or device from blocking the read; sizes of
    // zero or less are sorted out before the cast to unsigned.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > TDesktopThumbnailer::kMaxOutputBytes)
        return false;
    const TPictureReader reader = InstalledPictureReader();
    if (!reader.LoadFile || !reader.LoadFile(path, size, kMaxPicturePixels, bitmap, texts))
        return false;
    return !bitmap.Empty();
}

std::string FileUri(const std::string& path) {
    return QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath())
        .toEncoded()
        .toStdString();
}

bool OnPath(const std::string& program) {
    if (program.empty())
        return false;
    // A name with a slash is tested as a path of its own, without a search through PATH.
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    std::stringstream dirs(EnvOr("PATH", "/usr/local/bin:/usr/bin:/bin"));
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs the argument list with a time limit; true when it ended by itself with status 0.
bool RunWithLimit(const std::vector<std::string>& args, int timeLimitMs) {
    // The pointers lead into the strings of args, which must stay unchanged until the spawn; args
    // must not be empty, since its first element names the program.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a program that reads from it meets the end of the file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a program that starts helpers is ended whole.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets the kill below
    // address it as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return false;
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, so the loop looks again every 10 ms until
        // it ends or the deadline passes.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0)
            return false;
        // After the group is killed, the blocking waitpid collects the child so that no zombie
        // stays behind.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            WriteLog("The thumbnailer " + args.front() + " took too long and was ended");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

bool ParseThumbnailerEntry(const std::string& text, TThumbnailerEntry& entry) {
    std::istringstream in(text);
    std::string line;
    bool inEntry = false;
    // Old contents are dropped first, so the entry is changed even when the result is false.
    entry = {};
    while (std::getline(in, line)) {
        line = TrimText(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any other section header switches reading off again, so keys of foreign sections are
            // ignored.
            inEntry = line == "[Thumbnailer Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        // Split at the first equals sign only: "Exec=tool --size=%s" keeps "tool --size=%s" as its
        // value.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = TrimText(line.substr(0, eq));
        const std::string value = TrimText(line.substr(eq + 1));
        if (key == "TryExec")
            entry.TryExec = value;
        else if (key == "Exec")
            entry.Exec = value;
        else if (key == "MimeType") {
            // Empty items are skipped, so the usual closing semicolon adds no type; a repeated
            // MimeType line adds to the list, while a repeated Exec replaces the earlier one.
            std::stringstream types(value);
            std::string t;
            while (std::getline(types, t, ';'))
                if (!TrimText(t).empty())
                    entry.MimeTypes.push_back(TrimText(t));
        }
    }
    return !entry.Exec.empty() && !entry.MimeTypes.empty();
}

// Codes are expanded while splitting, so blanks in an inserted path never split it. With size 128,
// "tool -s %s %i" and the input "/a b.mp4" give the four arguments "tool", "-s", "128" and "/a
// b.mp4".
std::vector<std::string> ThumbnailerArguments(const std::string& exec, const std::string& input,
                                              const std::string& output, int size) {
    std::vector<std::string> args;
    std::string current;
    // inField tells an empty quoted argument, which is kept, from a mere run of blanks, which
    // yields nothing.
    bool inField = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            inField = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inField)
                args.push_back(current);
            current.clear();
            inField = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            // The code letter is consumed here; a percent sign at the very end has none and is
            // kept as plain text by the last branch.
            const char code = exec[++i];
            inField = true;
            switch (code) {
            case 'i':
                current += input;
                break;
            case 'u':
                current += FileUri(input);
                break;
            case 'o':
                current += output;
                break;
            case 's':
                current += std::to_string(size);
                break;
            case '%':
                current += '%';
                break;
            default:
                break; // unknown codes expand to nothing
            }
        } else {
            current += c;
            inField = true;
        }
    }
    // The last field has no blank after it to close it.
    if (inField)
        args.push_back(current);
    return args;
}

// The user's own folder comes first, so its entries are tried before the system's.
std::vector<std::string> TDesktopThumbnailer::EntryFolders() {
    std::vector<std::string> folders{EnvOr("XDG_DATA_HOME", Home() + "/.local/share") + "/thumbnailers"};
    std::stringstream dirs(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty())
            folders.push_back(dir + "/thumbnailers");
    return folders;
}

bool TDesktopThumbnailer::FromCache(const std::string& path, TBitmap& bitmap) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const std::string uri = FileUri(path);
    // The freedesktop thumbnail standard names a cached picture by the MD5 of the URI in
    // lower-case hex.
    const std::string name = QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5)
                                 .toHex()
                                 .toStdString() +
                             ".png";
    const std::string cache = EnvOr("XDG_CACHE_HOME", Home() + "/.cache") + "/thumbnails/";
    // Smaller kinds are tried first and the first fresh picture wins; the wanted size is not known
    // here.
    for (const char* kind : {"normal", "large", "x-large", "xx-large"}) {
        const std::string thumb = cache + kind + "/" + name;
        struct stat ts {};
        if (::stat(thumb.c_str(), &ts) != 0)
            continue;
        // Fresh only when made for this modification time of this file.
        if (ts.st_size > static_cast<off_t>(kMaxOutputBytes))
            continue;
        // Read into a local picture at its full size, so the caller's bitmap stays untouched when
        // the texts show it to be stale.
        TPictureTexts texts;
        TBitmap picture;
        if (!LoadPicture(thumb, 0, picture, &texts) ||
            texts["Thumb::MTime"] != std::to_string(st.st_mtim.tv_sec) || texts["Thumb::URI"] != uri)
            continue;
        bitmap = std::move(picture);
        return true;
    }
    return false;
}

bool TDesktopThumbnailer::FromThumbnailer(const std::string& path, int size, TBitmap& bitmap) {
    // The default type stands for unknown content, for which no thumbnailer is looked up.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    if (!type.isValid() || type.isDefault())
        return false;
    // An entry may list the type under one of its aliases; names are compared exactly, so a parent
    // type does not match.
    std::vector<std::string> names{type.name().toStdString()};
    for (const QString& alias : type.aliases())
        names.push_back(alias.toStdString());
    for (const std::string& folder : EntryFolders()) {
        std::error_code error;
        // With the error code, a folder that does not exist gives an empty loop instead of an
        // exception.
        for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
            if (file.path().extension() != ".thumbnailer")
                continue;
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            TThumbnailerEntry entry;
            if (!ParseThumbnailerEntry(text.str(), entry))
                continue;
            const bool handles =
                std::any_of(entry.MimeTypes.begin(), entry.MimeTypes.end(), [&](const std::string& t) {
                    return std::find(names.begin(), names.end(), t) != names.end();
                });
            if (!handles || (!entry.TryExec.empty() && !OnPath(entry.TryExec)))
                continue;
            // A private folder for the picture, removed afterwards.
            std::string temp = EnvOr("TMPDIR", "/tmp") + "/qvthumbXXXXXX";
            // mkdtemp replaces the X letters in place, so temp holds the real path from here on. A
            // failure ends the whole search, as the next entry would need the same folder.
            if (::mkdtemp(temp.data()) == nullptr)
                return false;
            const std::string output = temp + "/thumbnail.png";
            const std::vector<std::string> args = ThumbnailerArguments(entry.Exec, path, output, size);
            // The order matters: the picture is read only after the program ended with status 0,
            // and before its folder is removed. A failure moves on to the next entry.
            bool made =
                !args.empty() && RunWithLimit(args, TimeLimitMs.load()) && LoadPicture(output, size, bitmap);
            std::filesystem::remove_all(temp, error);
            if (made)
                return true;
        }
    }
    return false;
}

bool TDesktopThumbnailer::Thumbnail(const std::string& path, int size, TBitmap& bitmap) {
    try {
        if (FromCache(path, bitmap)) {
            if (bitmap.Width() > size || bitmap.Height() > size) {
                // The cache holds larger pictures than a tile: fitted like the thumbnailer's.
                TBitmap fitted;
                // The smaller ratio keeps the aspect: 256 x 144 at size 128 gives min(0.5, 0.89)
                // and so 128 x 72. Very flat pictures would round down to 0, hence at least 1
                // pixel.
                const double scale = std::min(double(size) / bitmap.Width(), double(size) / bitmap.Height());
                const int w = std::max(1, int(bitmap.Width() * scale)),
                          h = std::max(1, int(bitmap.Height() * scale));
                fitted.SetSize(w, h);
                // Takes the nearest source pixel without averaging; x stays below w, so the source
                // index stays below the old width.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        fitted.SetPixel(x, y, bitmap.Pixel(x * bitmap.Width() / w, y * bitmap.Height() / h));
                bitmap = std::move(fitted);
            }
            return true;
        }
        return FromThumbnailer(path, size, bitmap);
    } catch (const std::exception& e) {
        // Callers get false instead of an exception, for example from a folder that fails while it
        // is being listed.
        LogException("TDesktopThumbnailer.Thumbnail", e);
        return false;
    }
}
