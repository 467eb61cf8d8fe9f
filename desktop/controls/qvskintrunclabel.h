#pragma once

#include <QLabel>

// A skinned label that, with AutoTruncate, shortens its caption with "..." to its width instead of
// letting it run over.
class TQVSkinTruncLabel : public QLabel {
  public:
    explicit TQVSkinTruncLabel(QWidget* parent = nullptr);

    bool AutoTruncate() const { return FAutoTruncate; }
    void SetAutoTruncate(bool value);

    // Use the skin's font (the style sheet's) rather than the label's own; off at creation.
    bool UseSkinFont() const { return FUseSkinFont; }
    void SetUseSkinFont(bool value) { FUseSkinFont = value; }

    // The caption as the label draws it now (shortened when AutoTruncate is set).
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool FAutoTruncate = false;
    bool FUseSkinFont = false;
};
