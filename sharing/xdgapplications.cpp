#include "sharing/xdgapplications.h"

#include <QMimeDatabase>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bounds on what a hostile or broken folder can make us read.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxEntries = 20000;
constexpr std::uintmax_t kMaxListSize = 1 << 20;

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string Home() {
    return EnvOr("HOME", "/");
}

std::vector<std::string> SplitPaths(const std::string& list) {
    std::vector<std::string> paths;
    std::stringstream input(list);
    std::string item;
    while (std::getline(input, item, ':'))
        if (!item.empty() && item[0] == '/') // relative entries are ignored, as the rules say
            paths.push_back(item);
    return paths;
}

std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::stringstream input(value);
    std::string item;
    while (std::getline(input, item, ';')) {
        const auto first = item.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        const auto last = item.find_last_not_of(" \t\r");
        items.push_back(item.substr(first, last - first + 1));
    }
    return items;
}

std::vector<std::string> DesktopNames() {
    std::vector<std::string> names;
    std::stringstream input(EnvOr("XDG_CURRENT_DESKTOP", ""));
    std::string item;
    while (std::getline(input, item, ':')) {
        if (item.empty())
            continue;
        std::transform(item.begin(), item.end(), item.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        names.push_back(item);
    }
    return names;
}

std::string WithDesktopSuffix(const std::string& id) {
    const std::string suffix = ".desktop";
    if (id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        return id;
    return id + suffix;
}

} // namespace

std::vector<std::string> TXdgApplications::DataFolders() {
    std::vector<std::string> folders{EnvOr("XDG_DATA_HOME", Home() + "/.local/share")};
    for (const std::string& folder : SplitPaths(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
        folders.push_back(folder);
    return folders;
}

std::vector<std::string> TXdgApplications::MimeAppsFiles() {
    std::vector<std::string> folders{EnvOr("XDG_CONFIG_HOME", Home() + "/.config")};
    for (const std::string& folder : SplitPaths(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg")))
        folders.push_back(folder);
    for (const std::string& folder : DataFolders())
        folders.push_back(folder + "/applications");
    const std::vector<std::string> desktops = DesktopNames();
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        for (const std::string& desktop : desktops)
            files.push_back(folder + "/" + desktop + "-mimeapps.list");
        files.push_back(folder + "/mimeapps.list");
    }
    return files;
}

TXdgApplications::TXdgApplications() {
    ReadApplications();
    ReadMimeApps();
}

void TXdgApplications::ReadApplications() {
    const std::vector<std::string> languages = PreferredLanguages();
    std::set<std::string> seen; // ids already decided by a folder of higher precedence
    for (const std::string& folder : DataFolders()) {
        const fs::path root = fs::path(folder) / "applications";
        std::error_code error;
        if (!fs::is_directory(root, error))
            continue;
        std::vector<std::pair<std::string, std::string>> found; // id, path
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it.depth() > kMaxDepth) {
                it.disable_recursion_pending();
                continue;
            }
            const fs::path& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(error))
                continue;
            // The id is the path below "applications" with its separators turned into "-".
            std::string id = path.lexically_relative(root).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            found.emplace_back(id, path.string());
            if (found.size() >= kMaxEntries)
                break;
        }
        std::sort(found.begin(), found.end());
        for (const auto& [id, path] : found) {
            if (!seen.insert(id).second)
                continue;
            auto entry = TDesktopEntry::Load(path, id, languages);
            // A hidden or broken entry still hides the ones of the same id further down.
            if (!entry || !entry->IsLaunchable())
                continue;
            if (!entry->TryExec.empty() &&
                QStandardPaths::findExecutable(QString::fromStdString(entry->TryExec)).isEmpty() &&
                !(entry->TryExec[0] == '/' && ::access(entry->TryExec.c_str(), X_OK) == 0))
                continue;
            FOrder.push_back(id);
            FEntries.emplace(id, std::move(*entry));
        }
    }
}

void TXdgApplications::ReadMimeApps() {
    for (const std::string& path : MimeAppsFiles()) {
        std::error_code error;
        if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kMaxListSize)
            continue;
        std::ifstream file(path);
        if (!file)
            continue;
        TMimeApps apps;
        std::map<std::string, std::vector<std::string>>* group = nullptr;
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            if (line[0] == '[') {
                group = line == "[Default Applications]"   ? &apps.Defaults
                        : line == "[Added Associations]"   ? &apps.Added
                        : line == "[Removed Associations]" ? &apps.Removed
                                                           : nullptr;
                continue;
            }
            const auto equals = line.find('=');
            if (group == nullptr || equals == std::string::npos)
                continue;
            std::string type = line.substr(0, equals);
            type.erase(type.find_last_not_of(" \t") + 1);
            auto& ids = (*group)[type];
            for (const std::string& id : SplitList(line.substr(equals + 1)))
                ids.push_back(id);
        }
        FMimeApps.push_back(std::move(apps));
    }
}

std::string TXdgApplications::MimeTypeOfExtension(const std::string& extension) {
    if (extension.empty())
        return {};
    const QString name = extension[0] == '.' ? QStringLiteral("file") + QString::fromStdString(extension)
                                             : QString::fromStdString(extension);
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    return type.name().toStdString();
}

std::vector<std::string> TXdgApplications::TypeAndAncestors(const std::string& mimeType) {
    std::vector<std::string> types;
    if (mimeType.empty())
        return types;
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(QString::fromStdString(mimeType));
    if (!type.isValid()) {
        types.push_back(mimeType);
        return types;
    }
    types.push_back(type.name().toStdString());
    for (const QString& ancestor : type.allAncestors())
        types.push_back(ancestor.toStdString());
    return types;
}

const TDesktopEntry* TXdgApplications::FindEntry(const std::string& id) const {
    if (id.empty())
        return nullptr;
    const auto found = FEntries.find(WithDesktopSuffix(id));
    return found != FEntries.end() ? &found->second : nullptr;
}

std::optional<TDesktopEntry> TXdgApplications::FindByExecutable(const std::string& executable) const {
    if (executable.empty())
        return std::nullopt;
    const std::string name = fs::path(executable).filename().string();
    if (name.empty())
        return std::nullopt;
    for (const std::string& id : FOrder) {
        const TDesktopEntry& entry = FEntries.at(id);
        const auto arguments = entry.ExecArguments();
        if (arguments && !arguments->empty() && fs::path((*arguments)[0]).filename().string() == name)
            return entry;
    }
    QString program = QString::fromStdString(executable);
    if (executable.find('/') == std::string::npos)
        program = QStandardPaths::findExecutable(program);
    else if (::access(executable.c_str(), X_OK) != 0)
        program.clear();
    if (program.isEmpty())
        return std::nullopt;
    // A program without an entry of its own is named after its file and given the file to open.
    TDesktopEntry plain;
    plain.Type = "Application";
    plain.Name = name;
    std::string quoted = "\"";
    for (const char c : program.toStdString()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    plain.Exec = quoted + "\" %f";
    return plain;
}

std::string TXdgApplications::DefaultFor(const std::string& mimeType) const {
    for (const TMimeApps& apps : FMimeApps) {
        const auto found = apps.Defaults.find(mimeType);
        if (found == apps.Defaults.end())
            continue;
        for (const std::string& id : found->second)
            if (const TDesktopEntry* entry = FindEntry(id))
                return entry->Id;
    }
    return {};
}

std::vector<std::string> TXdgApplications::AssociatedWith(const std::string& mimeType) const {
    std::vector<std::string> ids;
    std::set<std::string> removed;
    const auto add = [&ids](const std::string& id) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    };
    for (const TMimeApps& apps : FMimeApps) {
        if (const auto found = apps.Added.find(mimeType); found != apps.Added.end())
            for (const std::string& id : found->second)
                if (const TDesktopEntry* entry = FindEntry(id))
                    add(entry->Id);
        if (const auto found = apps.Removed.find(mimeType); found != apps.Removed.end())
            for (const std::string& id : found->second)
                removed.insert(WithDesktopSuffix(id));
    }
    for (const std::string& id : FOrder) {
        const TDesktopEntry& entry = FEntries.at(id);
        if (removed.count(id) == 0 &&
            std::find(entry.MimeTypes.begin(), entry.MimeTypes.end(), mimeType) != entry.MimeTypes.end())
            add(id);
    }
    return ids;
}

std::string TXdgApplications::PreferredFor(const std::string& mimeType) const {
    for (const std::string& type : TypeAndAncestors(mimeType)) {
        if (std::string id = DefaultFor(type); !id.empty())
            return id;
        if (const auto ids = AssociatedWith(type); !ids.empty())
            return ids.front();
    }
    return {};
}
