#pragma once

#include <QIcon>
#include <QString>

// Icons of the windows. Each comes from the desktop's icon theme under its freedesktop name; where
// the theme has none (or there is no theme, as offscreen), a picture of ours is drawn instead at
// the usual sizes and at the screen's pixel ratio, so no window ever shows an empty square.
//
// Names with a picture of ours: "go-previous", "go-up", "view-list-icons", "help-contextual",
// "dialog-warning", "dialog-information", "dialog-error", "dialog-question",
// "user-identity", "preferences-system", "network-wired", "security-high", "quorvel".
QIcon ThemeIcon(const QString& name);

// Our own picture for a name (what ThemeIcon falls back to); a null icon for a name we don't draw.
QIcon FallbackIcon(const QString& name);

// The program's own icon: the theme's "quorvel" when installed, else ours.
QIcon ProgramIcon();
