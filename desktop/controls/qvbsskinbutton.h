#pragma once

#include <QRect>
#include <QToolButton>

// A skinned speed button whose hint wraps at 300 pixels and goes away as soon as the mouse moves.
class TQVbsSkinButton : public QToolButton {
  public:
    static constexpr int kHintMaxWidth = 300;

    explicit TQVbsSkinButton(QWidget* parent = nullptr);

    struct THintInfo {
        int MaxWidth = 0;
        QString Text;
        QRect CursorRect; // in screen coordinates; the hint hides when the mouse leaves it
    };
    // How the button's hint is shown; empty text when the button shows no hint.
    THintInfo HintInfo() const;

    // The hint text broken into lines no wider than maxWidth pixels in the given font.
    static QString WrapHint(const QString& text, const QFont& font, int maxWidth);

  protected:
    bool event(QEvent* event) override;
};
