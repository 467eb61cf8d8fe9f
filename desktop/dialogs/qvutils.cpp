#include "desktop/dialogs/qvutils.h"

#include "common/base/debuglog.h"
#include "common/settings/guisettings.h"
#include "desktop/dialogs/skindatamodule.h"
#include "platform/folders.h"
#include "sharing/openwithprogram.h"

#include <QFontMetrics>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

namespace {

// Drops the last character (a surrogate pair as one).
void DropLast(QString& text) {
    if (text.isEmpty())
        return;
    int n = 1;
    if (text.size() >= 2 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate())
        n = 2;
    text.chop(n);
}

// Whether the address begins with a scheme a link may open: web pages and mail only. Links come
// from services and pages; "file:", "smb:", "javascript:" or a custom handler's scheme would
// reach the desktop's opener with whatever a page put there.
bool AllowedScheme(const std::string& url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string FirstSystemConfigFolder() {
    std::string dirs = "/etc/xdg";
    if (const char* value = std::getenv("XDG_CONFIG_DIRS"); value != nullptr && *value != '\0')
        dirs = value;
    return dirs.substr(0, dirs.find(':'));
}

} // namespace

QString TruncateTextToWidth(const TTextMeasure& measure, const QString& text, int width) {
    if (measure(text) <= width)
        return text;
    QString rest = text;
    for (int i = 0; i < 4; ++i)
        DropLast(rest);
    while (true) {
        rest = rest.trimmed();
        if (rest.isEmpty())
            return {};
        if (measure(rest + "...") <= width)
            return rest + "...";
        DropLast(rest);
    }
}

QString TruncateTextToWidth(const QFontMetrics& metrics, const QString& text, int width) {
    return TruncateTextToWidth([&metrics](const QString& s) { return metrics.horizontalAdvance(s); }, text,
                               width);
}

void ShowInfoMessage(const std::string& text) {
    GetSkinMessage().MessageDlg(QString::fromStdString(text), TMsgDlgType::mtInformation,
                                MsgBtn(TMsgDlgBtn::mbOK), 0);
}

void RemoveStartupShortcuts() {
    const std::string entries[] = {TGUISettings::AutostartPath(),
                                   FirstSystemConfigFolder() + "/autostart/quorvel.desktop"};
    // A missing entry, or one this user may not remove, is left as it is; the program's own entry
    // stays while "run at start-up" is on.
    for (const std::string& entry : entries) {
        if (entry == TGUISettings::AutostartPath() && TGUISettings::GetRunAtStartup())
            continue;
        (void)std::remove(entry.c_str());
    }
}

void GetSpecialFolderPath(int folderId, std::string& path) {
    auto standard = [](QStandardPaths::StandardLocation location) {
        return QStandardPaths::writableLocation(location).toStdString();
    };
    std::string found;
    switch (folderId) {
    case specialfolder::kDesktop:
        found = standard(QStandardPaths::DesktopLocation);
        break;
    case specialfolder::kPersonal:
        found = standard(QStandardPaths::DocumentsLocation);
        break;
    case specialfolder::kMyMusic:
        found = standard(QStandardPaths::MusicLocation);
        break;
    case specialfolder::kMyVideo:
        found = standard(QStandardPaths::MoviesLocation);
        break;
    case specialfolder::kMyPictures:
        found = standard(QStandardPaths::PicturesLocation);
        break;
    case specialfolder::kStartup:
        found = platform::ConfigHome() + "/autostart";
        break;
    case specialfolder::kCommonStartup:
        found = FirstSystemConfigFolder() + "/autostart";
        break;
    case specialfolder::kAppData:
        found = platform::ConfigHome();
        break;
    case specialfolder::kLocalAppData:
        found = platform::DataHome();
        break;
    default:
        break;
    }
    if (!found.empty())
        path = found;
}

std::string GetAssociatedProgram(const std::string& extension) {
    return GetAssociation("." + extension, false, static_cast<int>(TAssocKind::Executable));
}

bool OpenURLNow(const std::string& url) {
    if (!AllowedScheme(url)) {
        LogException("procedure OpenURLNow", "Not an address: " + url);
        return false;
    }
    // The program of web pages, started the way its desktop entry says, the address in place of
    // its field code.
    TFileOpenHandler handler;
    if (handler.Open(url, false, ".htm"))
        return true;
    LogException("procedure OpenURLNow", "No program opened " + url);
    return false;
}

void TURLThread::Execute() {
    if (Terminated())
        return;
    try {
        OpenURLNow(url_);
    } catch (const std::exception& e) {
        LogException("TURLThread.Execute", e); // a link that does not open costs nothing else
    }
}

void OpenURL(const std::string& url) {
    auto* thread = new TURLThread(url);
    thread->Resume();
}
