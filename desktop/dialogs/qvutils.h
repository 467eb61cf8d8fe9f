#pragma once

#include "common/base/fpthread.h"

#include <QString>

#include <functional>
#include <string>

class QFontMetrics;

// Plain routines of the windows: texts cut to a width, the one-line information box, the old
// start-up entries, special folders, the program of a file type and opening links in the browser.
// The durations and byte sizes are in common/base/displaytext.h, the nickname look-up in
// sharing/nickname.h, the member check in desktop/contacts/qvinviteuser.h.

// Width in pixels of a text as drawn.
using TTextMeasure = std::function<int(const QString&)>;

// The text when it fits width; otherwise the text less its last 4 characters, shortened further:
// blanks trimmed at both ends, and when the rest plus "..." fits it is returned with "...";
// else its last character goes and the next try follows. Empty when no character fits.
QString TruncateTextToWidth(const TTextMeasure& measure, const QString& text, int width);
QString TruncateTextToWidth(const QFontMetrics& metrics, const QString& text, int width);

// Shows the text in the skinned message box as an information with one OK button.
void ShowInfoMessage(const std::string& text);

// Removes the program's autostart entries: the user's (TGUISettings::AutostartPath) and the one of
// the first system configuration folder ($XDG_CONFIG_DIRS, else /etc/xdg). The user's entry stays
// while RunAtStartup is on. Errors are ignored.
void RemoveStartupShortcuts();

// Special folders by their shell ids; the ids the program asks for.
namespace specialfolder {
inline constexpr int kDesktop = 0x0010;
inline constexpr int kPersonal = 0x0005; // documents
inline constexpr int kStartup = 0x0007;
inline constexpr int kMyMusic = 0x000D;
inline constexpr int kMyVideo = 0x000E;
inline constexpr int kCommonStartup = 0x0018;
inline constexpr int kAppData = 0x001A;
inline constexpr int kLocalAppData = 0x001C;
inline constexpr int kMyPictures = 0x0027;
} // namespace specialfolder

// The file-system path of a special folder into path; path is left as it was for an id that is not
// known here.
void GetSpecialFolderPath(int folderId, std::string& path);

// The full path of the program the desktop opens files of that extension (without its dot) with;
// empty when there is none.
std::string GetAssociatedProgram(const std::string& extension);

// Opens the address in the browser on a worker thread and returns at once; failures are logged.
void OpenURL(const std::string& url);
// Opens the address with the program of ".htm" files, the address its one argument. Only an
// address of the schemes "http:", "https:" and "mailto:" is opened: an address from a page can
// never be read as an option of the browser nor reach a local file or another handler. True when
// the browser started.
bool OpenURLNow(const std::string& url);

// The worker of OpenURL.
class TURLThread : public TSuspendedThread {
  public:
    explicit TURLThread(std::string url) : url_(std::move(url)) {}

  protected:
    void Execute() override;

  private:
    std::string url_;
};
