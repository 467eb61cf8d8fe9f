/*
 * Shows a popup grid of pictures and reports which one was clicked. Popup builds a new form each
 * time from the public settings, and each button's click comes back through Pick, which stores the
 * index, calls the handler and closes the form. The form frees itself on closing, and the buttons
 * go with it, so a TEmoticon's button pointer is good only while the picker is open.
 */
#include "desktop/chat/quorvelemoticons.h"

#include "chat/emoticontable.h"

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The skin elements the program's style sheet draws (the widget property "skin").
constexpr const char* kSkinProperty = "skin";

} // namespace

TEmoticon::TEmoticon(TEmoticons& owner, QWidget* parent, int index, const QPixmap& glyph, QSize size)
    : index_(index), button_(new QToolButton(parent)) {
    button_->setObjectName(QStringLiteral("Emoticon%1").arg(index));
    button_->setProperty(kSkinProperty, QStringLiteral("os_button_flat_resize"));
    button_->setAutoRaise(true);
    button_->setFixedSize(size);
    button_->setIcon(QIcon(glyph));
    button_->setIconSize(glyph.size());
    // There may be more pictures than entries in the emoticon table; the extra ones get no
    // accessible name.
    if (index >= 0 && index < kEmoticonCount)
        button_->setAccessibleName(QString::fromUtf8(EmoticonAt(index).Name));
    // The reference to owner stays valid because the destructor of TEmoticons deletes the form,
    // and this button with it.
    QObject::connect(button_, &QToolButton::clicked, button_, [&owner, index] { owner.Pick(index); });
}

TEmoticons::~TEmoticons() {
    delete form_.data();
}

QSize PickerSize(int count, int gridWidth, QSize button) {
    if (gridWidth <= 0)
        gridWidth = 1;
    // A partly filled row counts as a row: 20 pictures at 6 a row need 4, so buttons of 40 by 40
    // make a form of 242 by 162.
    const int rows = count / gridWidth + (count % gridWidth != 0 ? 1 : 0);
    return {gridWidth * button.width() + 2, rows * button.height() + 2};
}

QPoint PickerPosition(QPoint origin, QSize button, QSize form, const QRect& workArea) {
    int x = origin.x();
    // QRect::right() is the last pixel inside, hence the + 1; a form that ends exactly at the edge
    // still fits.
    if (x + form.width() > workArea.right() + 1)
        x = origin.x() + button.width() - form.width();
    int y = origin.y() + button.height();
    if (y + form.height() > workArea.bottom() + 1)
        y = origin.y() - form.height();
    return {x, y};
}

void TEmoticons::Popup() {
    delete form_.data();
    emoticons_.clear();
    const QSize buttonSize(ButtonWidth, ButtonHeight);
    const QSize size = PickerSize(static_cast<int>(Images.size()), GridWidth, buttonSize);

    auto* form =
        new QWidget(Button != nullptr ? Button->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint);
    form->setObjectName(QStringLiteral("EmoticonPicker"));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setFixedSize(size);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(form);
    panel->setObjectName(QStringLiteral("EmoticonPanel"));
    panel->setProperty(kSkinProperty, QStringLiteral("os_panel_white"));
    panel->setAutoFillBackground(true);
    panel->setStyleSheet(QStringLiteral("background: white;"));
    layout->addWidget(panel);
    const int grid = GridWidth > 0 ? GridWidth : 1;
    for (int i = 0; i < static_cast<int>(Images.size()); ++i) {
        auto emoticon =
            std::make_unique<TEmoticon>(*this, panel, i, Images[static_cast<std::size_t>(i)], buttonSize);
        // The offset of 1 is the border that PickerSize allows for. Picture 8 in a grid of 6 is in
        // column 2, row 1, at (81, 41).
        emoticon->Button()->move(1 + (i % grid) * ButtonWidth, 1 + (i / grid) * ButtonHeight);
        emoticons_.push_back(std::move(emoticon));
    }

    QPoint origin;
    QSize button;
    QRect workArea;
    if (Button != nullptr) {
        origin = Button->mapToGlobal(QPoint(0, 0));
        button = Button->size();
        if (QScreen* screen = Button->screen())
            workArea = screen->availableGeometry();
    }
    if (workArea.isNull() && QGuiApplication::primaryScreen() != nullptr)
        workArea = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint at = PickerPosition(origin, button, size, workArea);
    X = at.x();
    Y = at.y();
    form->move(at);
    form_ = form;
    form->show();
}

void TEmoticons::Pick(int index) {
    // Stored before the call, since the handler gets only the sender and reads the index from it.
    Index = index;
    if (OnPicked)
        OnPicked(*this);
    // The handler may have closed the picker already, in which case form_ can be null.
    if (form_ != nullptr)
        form_->close();
}
