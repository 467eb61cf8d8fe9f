#pragma once

#include <QIcon>
#include <QSize>
#include <QString>

// Icons of the windows. Each comes from the desktop's icon theme under its freedesktop name, else
// under its "-symbolic" name; where the theme has neither (or there is no theme, as offscreen), a
// picture of ours is drawn instead at the usual sizes and at the screen's pixel ratio, so no
// window ever shows an empty square.
//
// Names with a picture of ours: "go-previous", "go-next", "go-up", "window-close",
// "view-list-icons", "help-contextual", "dialog-warning", "dialog-information", "dialog-error",
// "dialog-question", "user-identity", "avatar-default", "user-available", "user-offline",
// "folder", "text-x-generic", "mail-unread", "mail-read", "document-edit",
// "preferences-system", "network-wired", "security-high", "quorvel".
QIcon ThemeIcon(const QString& name);
// The same, with the caller's picture for a name we don't draw.
QIcon ThemeIcon(const QString& name, const QIcon& fallback);

// Whether an icon puts any visible pixel on a picture of that size.
bool IconDraws(const QIcon& icon, const QSize& size);

// Called once at start, after the application object: where the platform names no icon theme
// of the desktop, the one the system installed as its default.
void UseDesktopIconTheme();

// Our own picture for a name (what ThemeIcon falls back to); a null icon for a name we don't draw.
QIcon FallbackIcon(const QString& name);

// The program's own icon: the theme's "quorvel" when installed, else ours.
QIcon ProgramIcon();
