#pragma once

#include <QString>

#include <map>
#include <optional>

class QWidget;

// The dynamic property that names a widget's skin element; the application style sheet selects
// on it ([skin="qv_panel_blue"]).
inline constexpr char kSkinProperty[] = "skin";

// Sets a widget's skin element and lets the style sheet restyle it.
void SetSkinElement(QWidget* widget, const QString& element);
QString SkinElement(const QWidget* widget);

// One skin: the look lives in the application style sheet; what the code needs to know about the
// skin (its controls' kinds and sizes, its frame limits, its optional texts) lives here.
class TSkinData {
  public:
    enum class TControlKind { Button, Panel, Label, Other };
    struct TControl {
        TControlKind Kind = TControlKind::Other;
        int Height = 0;
    };

    explicit TSkinData(QString fileName = {});

    QString FileName;
    bool SkinnableForm = true; // skin effects on

    // The skin's resource strings; a skin without string data leaves the platform's texts.
    std::optional<std::map<QString, QString>> StringData;
    // The skin's named controls (skin element name -> kind and size).
    std::map<QString, TControl> Controls;
    // Width limits of the skin's form frame; 0 for none.
    int FormMinWidth = 0;
    int FormMaxWidth = 0;

    bool HasStringData() const { return StringData.has_value(); }
    // The resource string, or nothing when the skin has no string data or no such string.
    std::optional<QString> ResourceString(const QString& name) const;
    // The height of the named control when the skin defines it as a button.
    std::optional<int> ButtonHeight(const QString& skinName) const;
};

// The application style sheet stored in the program's resources.
QString ApplicationStyleSheet();
