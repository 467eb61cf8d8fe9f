#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class TQVbsSkinExPanel;

// Where and how an expandable panel draws its small caption.
class TQVSmallCaptionLayout {
  public:
    explicit TQVSmallCaptionLayout(TQVbsSkinExPanel* panel) : FPanel(panel) {}

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int FontHeight() const { return FFontHeight; }
    QColor FontColor() const { return FFontColor; }
    bool FontBold() const { return FFontBold; }

    // Each setter repaints the panel.
    void SetLeft(int value);
    void SetTop(int value);
    void SetFontHeight(int value);
    void SetFontColor(const QColor& value);
    void SetFontBold(bool value);

  private:
    void Changed();

    TQVbsSkinExPanel* FPanel;
    int FLeft = 0;
    int FTop = 0;
    int FFontHeight = 0;
    QColor FFontColor = QColor(0xFF, 0xFF, 0xFF);
    bool FFontBold = false;
};

// A skinned panel with a caption band that rolls up to its caption and down again (by its roll
// button or a double click on the band), and a second small caption drawn over it.
class TQVbsSkinExPanel : public QWidget {
  public:
    static constexpr int kCaptionHeight = 22;

    explicit TQVbsSkinExPanel(QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& caption);

    QString SmallCaptionText() const { return FSmallCaptionText; }
    void SetSmallCaptionText(const QString& text);
    TQVSmallCaptionLayout& SmallCaptionLayout() { return FSmallCaptionLayout; }
    void SetSmallCaptionLayout(const TQVSmallCaptionLayout& layout);

    // Rolled up: only the caption band shows.
    bool RollState() const { return FRolledUp; }
    void SetRollState(bool rolledUp);

    // The roll button, in panel coordinates.
    QRect RollButtonRect() const;

    std::function<void(TQVbsSkinExPanel*)> OnDblClick;
    // After the user rolled the panel (its button or a double click on its band); not after
    // SetRollState.
    std::function<void(TQVbsSkinExPanel*)> OnRoll;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    QString FCaption;
    QString FSmallCaptionText;
    TQVSmallCaptionLayout FSmallCaptionLayout;
    bool FDblClickSeen = false;
    bool FRolledUp = false;
    int FUnrolledHeight = 0;

    void UserRoll();
};
