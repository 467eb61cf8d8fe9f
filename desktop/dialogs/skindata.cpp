/*
 * Ties widgets to the application style sheet through a dynamic property, and answers look-ups in
 * a skin's tables of strings and controls.
 */
#include "desktop/dialogs/skindata.h"

#include <QFile>
#include <QStyle>
#include <QWidget>

void SetSkinElement(QWidget* widget, const QString& element) {
    if (widget == nullptr)
        return;
    widget->setProperty(kSkinProperty, element);
    // A changed dynamic property is only seen by the style sheet after a fresh polish.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString SkinElement(const QWidget* widget) {
    return widget == nullptr ? QString() : widget->property(kSkinProperty).toString();
}

TSkinData::TSkinData(QString fileName) : FileName(std::move(fileName)) {}

// A string that is present but empty comes back as an empty value, which callers can tell from a
// missing one.
std::optional<QString> TSkinData::ResourceString(const QString& name) const {
    if (!StringData)
        return std::nullopt;
    const auto it = StringData->find(name);
    if (it == StringData->end())
        return std::nullopt;
    return it->second;
}

// The kind is checked as well as the name, so a label or panel never yields its height of 0 as a
// button height.
std::optional<int> TSkinData::ButtonHeight(const QString& skinName) const {
    const auto it = Controls.find(skinName);
    if (it == Controls.end() || it->second.Kind != TControlKind::Button)
        return std::nullopt;
    return it->second.Height;
}

// When the resource cannot be opened the sheet is empty, which leaves widgets with Qt's own style.
QString ApplicationStyleSheet() {
    QFile file(":/skin/quorvel.qss");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
