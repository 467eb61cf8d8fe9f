#pragma once

#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

class QToolButton;
class QWidget;
class TEmoticons;

// One button of the picker: a flat skinned button carrying its emoticon's picture; a click
// passes its index to the component.
class TEmoticon {
  public:
    TEmoticon(TEmoticons& owner, QWidget* parent, int index, const QPixmap& glyph, QSize size);
    int Index() const { return index_; }
    QToolButton* Button() const { return button_; }

  private:
    int index_;
    QToolButton* button_; // owned by the picker form
};

// The emoticon picker: a borderless grid of buttons that opens under (or above) a button and
// closes when an emoticon is picked or it loses the focus.
class TEmoticons {
  public:
    using TPickedEvent = std::function<void(TEmoticons& sender)>;

    TEmoticons() = default;
    ~TEmoticons();
    TEmoticons(const TEmoticons&) = delete;
    TEmoticons& operator=(const TEmoticons&) = delete;

    std::vector<QPixmap> Images; // the image list; one button per picture
    int GridWidth = 6;
    int ButtonWidth = 40;
    int ButtonHeight = 40;
    int X = 0; // where the picker opened last (screen)
    int Y = 0;
    int Index = -1;            // the emoticon picked last
    QWidget* Button = nullptr; // the control under which the picker opens
    TPickedEvent OnPicked;

    // Builds and shows the picker.
    void Popup();
    // The open picker; nullptr when none.
    QWidget* PickerForm() const { return form_.data(); }
    // A button was clicked.
    void Pick(int index);

  private:
    QPointer<QWidget> form_;
    std::vector<std::unique_ptr<TEmoticon>> emoticons_;
};

// The picker's size for count pictures: rows of gridWidth buttons, plus a pixel each side.
QSize PickerSize(int count, int gridWidth, QSize button);
// Where the picker goes: at the button's screen origin, right-aligned with the button when it
// would pass the work area's right edge; below the button, or above it when it would pass the
// work area's bottom.
QPoint PickerPosition(QPoint origin, QSize button, QSize form, const QRect& workArea);
