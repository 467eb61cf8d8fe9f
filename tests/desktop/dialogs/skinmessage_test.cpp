/*
 * Checks how a numbered chat error becomes a message box on screen, from the text table through
 * the layout arithmetic to the modal form and its answer. The GuiErrorMessages and MessageLayout
 * tests compare returned values without looking at a widget. The SkinMessage tests run on a
 * fixture that starts the application and frees the shared data module afterwards; they find the
 * parts of real forms by object name. Where a box runs modally, the callback for WhenModalShows
 * must be registered first, because the call that shows the box returns only once the callback has
 * closed it.
 */
#include "desktop/dialogs/guierrormessages.h"
#include "desktop/dialogs/qvbsmessageform.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindata.h"
#include "desktop/dialogs/skindatamodule.h"
#include "tests/desktop/desktopapp.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using B = TMsgDlgBtn;

TEST(GuiErrorMessages, TheThirteenTextsByNumber) {
    const char* const expected[] = {
        "Cannot Start Conversation - User Appears To Be Unavailable",
        "Cannot Send Message - No Other Users In Conversation",
        "Cannot Invite User - User Appears To Be Unavailable",
        "Debug: Cannot Stop Conversation",
        "Unsupported Drag and Drop Operation",
        "You Are Trying To Send Too Many Files. Maximum Allowed : 10",
        "Debug: Cannot Send \"Join Conversation\" Message",
        "Debug: Cannot Send \"Is Typing\" Message",
        "Debug: Cannot Send \"Leave Conversation\" Message",
        "Cannot Start Another Chat - Too Many Chat Windows Open!",
        "File Download Failed",
        "You Must Share A Folder Before You Can Send A Link",
        "Cannot Display Another Popup - Too Many Popups Open!",
    };
    // The 13 must match the length of the expected array: with fewer entries the loop would read
    // past the end, and an entry added without raising it would go unchecked. For i = 5 the second
    // call passes 133, and 133 - 128 = 5 finds the same text.
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(TGuiErrorMessages::Text(i), expected[i]) << i;
        // Only the low seven bits of the number count.
        EXPECT_EQ(TGuiErrorMessages::Text(i + 128), expected[i]) << i;
    }
    // 13 is the first number past the last text and 127 the largest that seven bits hold, so both
    // ends of the unused range answer an empty string.
    EXPECT_EQ(TGuiErrorMessages::Text(13), "");
    EXPECT_EQ(TGuiErrorMessages::Text(127), "");
}

// Select returns whether it took the error, and CurrentText keeps the last one taken. A valid
// selection has to come first, so that the refused ones have something to leave unchanged.
TEST(GuiErrorMessages, SelectTakesOnlyChatErrorsWithAText) {
    TGuiErrorMessages table;
    EXPECT_TRUE(table.Select(133, "ce"));
    EXPECT_EQ(table.CurrentText(), "You Are Trying To Send Too Many Files. Maximum Allowed : 10");
    // Other kinds, and numbers past the table, leave the current text as it was.
    EXPECT_FALSE(table.Select(0, "CE"));
    // The numbers 0 and 1 both have a text, so it is the kind that gets them refused. Case counts
    // in it: "CE" fails where "ce" passes.
    EXPECT_FALSE(table.Select(1, "xx"));
    EXPECT_FALSE(table.Select(13, "ce"));
    EXPECT_FALSE(table.Select(-1, "ce")); // low seven bits 127
    EXPECT_EQ(table.CurrentText(), "You Are Trying To Send Too Many Files. Maximum Allowed : 10");
    // Being negative is no bar in itself: -128 is taken while -1 is refused, because it is the
    // masked value that is looked up.
    EXPECT_TRUE(table.Select(-128, "ce")); // low seven bits 0
    EXPECT_EQ(table.CurrentText(), "Cannot Start Conversation - User Appears To Be Unavailable");
}

TEST(MessageLayout, DefaultAndCancelButtons) {
    struct Case {
        TMsgDlgButtons Buttons;
        // Both optionals are empty when the set offers no button for that role.
        std::optional<B> Default;
        std::optional<B> Cancel;
    };
    // Cancel is the cancel button when it is asked for, even beside No; without it No serves, and
    // a lone OK is default and cancel at once. Abort with Ignore has neither role, and the same
    // goes for an empty set.
    const Case cases[] = {
        {MsgBtn(B::mbYes) | MsgBtn(B::mbNo), B::mbYes, B::mbNo},
        {MsgBtn(B::mbOK), B::mbOK, B::mbOK},
        {MsgBtn(B::mbOK) | MsgBtn(B::mbCancel), B::mbOK, B::mbCancel},
        {MsgBtn(B::mbYes) | MsgBtn(B::mbNo) | MsgBtn(B::mbCancel), B::mbYes, B::mbCancel},
        {MsgBtn(B::mbRetry) | MsgBtn(B::mbCancel), B::mbRetry, B::mbCancel},
        {MsgBtn(B::mbAbort) | MsgBtn(B::mbIgnore), std::nullopt, std::nullopt},
        {0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const TMessageLayout layout = LayoutMessage(nullptr, nullptr, "button", TMsgDlgType::mtWarning,
                                                    std::nullopt, c.Buttons, 100, "App");
        EXPECT_EQ(layout.DefaultButton, c.Default) << c.Buttons;
        EXPECT_EQ(layout.CancelButton, c.Cancel) << c.Buttons;
    }
}

TEST(MessageLayout, ButtonsInOrderCentredAndSized) {
    // All eleven, asked in any order, come out in the fixed order.
    const TMessageLayout all = LayoutMessage(nullptr, nullptr, "button", TMsgDlgType::mtError, std::nullopt,
                                             (1u << 11) - 1, 100, "App");
    const char* const names[] = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                                 "Ignore", "All", "NoToAll", "YesToAll", "Help"};
    const char* const captions[] = {"&Yes",    "&No",  "OK",         "Cancel",      "&Abort", "&Retry",
                                    "&Ignore", "&All", "N&o to All", "Yes to &All", "&Help"};
    // Help has the result 0 because it is not an answer: the box stays open after it, as
    // AnswersByButtonsKeysAndHelp checks.
    const int results[] = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                           mrIgnore, mrAll, mrNoToAll, mrYesToAll, 0};
    // Fatal, because the loop below indexes eleven buttons and would read past the end of a
    // shorter list.
    ASSERT_EQ(all.Buttons.size(), 11u);
    // Eleven widths of 90 and eleven gaps of 40, less the gap after the last button: 990 + 440 -
    // 40 = 1390.
    EXPECT_EQ(all.TotalButtonWidth, 11 * 90 + 11 * 40 - 40);
    // The buttons set the width here, 1390 + 40 = 1430, as the label would need only 100 + 40.
    EXPECT_EQ(all.ClientWidth, all.TotalButtonWidth + 40);
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(all.Buttons[i].Name, names[i]);
        EXPECT_EQ(all.Buttons[i].Caption, captions[i]);
        EXPECT_EQ(all.Buttons[i].ModalResult, results[i]);
        // The step is 90 + 40 = 130 and the left margin is half of the spare 40, so the last
        // button starts at 1320 and ends 20 short of 1430.
        EXPECT_EQ(all.Buttons[i].Bounds, QRect(20 + 130 * static_cast<int>(i), 5, 90, 25));
    }

    // Two buttons under a wide label: centred in the width the label gives.
    const TMessageLayout two = LayoutMessage(nullptr, nullptr, "button", TMsgDlgType::mtConfirmation,
                                             std::nullopt, MsgBtn(B::mbYes) | MsgBtn(B::mbNo), 470, "App");
    EXPECT_EQ(two.TotalButtonWidth, 220);
    // Now the label wins, 470 + 40 = 510 over 220 + 40. The 290 left beside the buttons is split
    // evenly, which puts them at 145 and 275.
    EXPECT_EQ(two.ClientWidth, 510);
    EXPECT_EQ(two.Buttons[0].Bounds.x(), (510 - 220) / 2);
    EXPECT_EQ(two.Buttons[1].Bounds.x(), (510 - 220) / 2 + 130);

    // No buttons: the label alone gives the width.
    const TMessageLayout none =
        LayoutMessage(nullptr, nullptr, "button", TMsgDlgType::mtWarning, std::nullopt, 0, 170, "App");
    // With no button there is no trailing gap to take off either, so the total is 0 and not -40.
    EXPECT_EQ(none.TotalButtonWidth, 0);
    EXPECT_EQ(none.ClientWidth, 210);
    EXPECT_TRUE(none.Buttons.empty());
}

TEST(MessageLayout, SkinDecidesButtonHeightWidthLimitsAndTexts) {
    TSkinData skin("test.skn");
    // The number beside the kind is the height. The 31 must reach the layout because the element
    // is a button; the 40 of the panel must not.
    skin.Controls["tall_button"] = {TSkinData::TControlKind::Button, 31};
    skin.Controls["a_panel"] = {TSkinData::TControlKind::Panel, 40};
    // The label of 100 would give a width of 140, which is raised to 300; the one of 900 would
    // give 940, which is cut to 600.
    skin.FormMinWidth = 300;
    skin.FormMaxWidth = 600;
    const auto ok = MsgBtn(B::mbOK);
    EXPECT_EQ(LayoutMessage(&skin, &skin, "tall_button", TMsgDlgType::mtWarning, std::nullopt, ok, 100, "A")
                  .Buttons[0]
                  .Bounds.height(),
              31);
    // A skin element that is not a button keeps the usual height.
    EXPECT_EQ(LayoutMessage(&skin, &skin, "a_panel", TMsgDlgType::mtWarning, std::nullopt, ok, 100, "A")
                  .ButtonHeight,
              25);
    // The skin has no control named "x", so these calls also show that an unknown name does not
    // keep the width limits from applying.
    EXPECT_EQ(
        LayoutMessage(&skin, &skin, "x", TMsgDlgType::mtWarning, std::nullopt, ok, 100, "A").ClientWidth,
        300);
    EXPECT_EQ(
        LayoutMessage(&skin, &skin, "x", TMsgDlgType::mtWarning, std::nullopt, ok, 900, "A").ClientWidth,
        600);

    // Captions: the skin's texts when it has string data; the platform's otherwise.
    EXPECT_EQ(MessageCaption(&skin, TMsgDlgType::mtWarning, "A"), "Warning");
    EXPECT_EQ(MessageCaption(&skin, TMsgDlgType::mtError, "A"), "Error");
    EXPECT_EQ(MessageCaption(&skin, TMsgDlgType::mtInformation, "A"), "Information");
    EXPECT_EQ(MessageCaption(&skin, TMsgDlgType::mtConfirmation, "A"), "Confirm");
    // The custom type has no caption of its own and takes the string passed as the last argument.
    EXPECT_EQ(MessageCaption(&skin, TMsgDlgType::mtCustom, "Quorvel"), "Quorvel");
    // Assigning the map switches the skin's own texts on. The Retry text is filed under a key that
    // starts with BS_ and the Yes text under one that does not, so the lookup has to accept both
    // forms.
    skin.StringData = std::map<QString, QString>{{"MSG_CAP_WARNING", "Achtung"},
                                                 {"MSG_BTN_YES", "&Ja"},
                                                 {"BS_MSG_BTN_RETRY", "&Nochmal"},
                                                 {"MSG_BTN_NO", ""}};
    EXPECT_EQ(MessageCaption(&skin, TMsgDlgType::mtWarning, "A"), "Achtung");
    // The map holds no caption for errors, so the built-in one still comes out.
    EXPECT_EQ(MessageCaption(&skin, TMsgDlgType::mtError, "A"), "Error");
    EXPECT_EQ(MessageButtonCaption(&skin, B::mbYes), "&Ja");
    EXPECT_EQ(MessageButtonCaption(&skin, B::mbRetry), "&Nochmal");
    // A skin lacking a text (or holding an empty one) still gives the button a caption.
    EXPECT_EQ(MessageButtonCaption(&skin, B::mbNo), "&No");
    EXPECT_EQ(MessageButtonCaption(&skin, B::mbIgnore), "&Ignore");
    // An explicit caption wins.
    EXPECT_EQ(LayoutMessage(&skin, &skin, "x", TMsgDlgType::mtWarning, QString("Mine"), ok, 100, "A").Caption,
              "Mine");
}

// A message form as the user sees it, whatever the fonts: the caption, text and button bands are
// stacked in this order without overlap, each as wide as the form and the last inside it; the
// caption and the text are whole in their labels and the labels inside their bands; every button
// is whole inside the button band.
void ExpectBandsHoldTheirContent(QWidget* form) {
    QCoreApplication::processEvents(); // the button box lays its buttons out
    // A missing band is reported and read as an empty rectangle, so the later checks still run. A
    // fatal assertion cannot be used here: it returns without a value, and this lambda has to
    // return one.
    auto band = [form](const char* name) {
        auto* widget = form->findChild<QWidget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget != nullptr ? widget->geometry() : QRect();
    };
    const QRect caption = band("CaptionPanel");
    const QRect message = band("MessagePanel");
    const QRect buttons = band("ButtonPanel");
    const QRect last = band("Line3");
    EXPECT_EQ(caption.top(), 0);
    // QRect::bottom() is top + height - 1, the last row inside. Bands that touch therefore pass
    // the strict comparison: rows 0 to 24 above a band starting at 25 give 24 < 25.
    EXPECT_LT(caption.bottom(), message.top());
    EXPECT_LT(message.bottom(), buttons.top());
    // Equality is let through, so the line may share the last row of the button band.
    EXPECT_LE(buttons.bottom(), last.top());
    EXPECT_LE(last.bottom(), form->height() - 1);
    for (const QRect& r : {caption, message, buttons})
        EXPECT_EQ(r.width(), form->width());

    auto* captionLabel = form->findChild<QLabel*>("CaptionLabel");
    // A fatal assertion leaves only this helper; the test that called it goes on with the failure
    // recorded.
    ASSERT_NE(captionLabel, nullptr);
    EXPECT_GE(captionLabel->width(), captionLabel->sizeHint().width());
    EXPECT_GE(captionLabel->height(), QFontMetrics(captionLabel->font()).height());
    EXPECT_TRUE(QRect(QPoint(0, 0), caption.size()).contains(captionLabel->geometry()))
        << "caption label outside its band";

    auto* text = form->findChild<QLabel*>("Message");
    ASSERT_NE(text, nullptr);
    // Measures the text wrapped at the label's present width, in a rectangle too tall to limit it.
    // The width has to be the label's own, since a narrower label needs more lines. The std::max
    // keeps the rectangle usable when the label has no width.
    const QRect needed = QFontMetrics(text->font())
                             .boundingRect(QRect(0, 0, std::max(text->width(), 1), 100000),
                                           Qt::TextWordWrap | Qt::TextExpandTabs, text->text());
    EXPECT_GE(text->width(), needed.width()) << "text cut";
    EXPECT_GE(text->height(), needed.height()) << "text cut";
    // In a scroll area the label's position is relative to the viewport and it may be much taller
    // than the band, so containment is only asked without one.
    if (form->findChild<QWidget*>("MessageScroll") == nullptr) {
        EXPECT_TRUE(QRect(QPoint(0, 0), message.size()).contains(text->geometry()))
            << "text outside its band";
    }

    for (QPushButton* b : form->findChildren<QPushButton*>()) {
        // A button may sit deeper in the widget tree than its band, so its position is mapped to
        // the form before the two are compared.
        const QRect r(b->mapTo(form, QPoint(0, 0)), b->size());
        EXPECT_TRUE(buttons.contains(r)) << b->objectName().toStdString() << " outside the button band";
        // The ampersand marks the shortcut letter and is not drawn, so "&Yes" is measured as
        // "Yes".
        EXPECT_GE(b->width(), QFontMetrics(b->font()).horizontalAdvance(b->text().remove('&')))
            << b->objectName().toStdString() << " caption cut";
    }
}

// Gives the tests a running application. TearDown runs even after a fatal assertion in the test
// body, so the data module is freed on that path too.
class SkinMessage : public ::testing::Test {
  protected:
    void SetUp() override { DesktopApp(); }
    void TearDown() override { FreeDataModule1(); }
};

TEST_F(SkinMessage, DataModuleSkinsTheApplication) {
    TDataModule1& module = DataModule1();
    // Compared by address: the box handed out must be the module's own member, not an equal copy.
    EXPECT_EQ(&GetSkinMessage(), &module.QVSkinMessage);
    EXPECT_EQ(module.QVSkinMessage.ButtonSkinDataName, "qv_button_grey");
    EXPECT_EQ(module.bsSkinMessage1.ButtonSkinDataName, "button");
    EXPECT_EQ(module.QVSkinMessage.SkinData, &module.bsSkinData1);
    EXPECT_EQ(module.bsSkinData1.FileName, "QuorvelMain.skn");
    EXPECT_EQ(module.bsSkinData2.FileName, "QuorvelHover.skn");
    const QString sheet = ApplicationStyleSheet();
    EXPECT_TRUE(sheet.contains("qv_button_grey"));
    // The test never sets the sheet itself, so finding it on the application shows that it was
    // installed along the way.
    EXPECT_EQ(qApp->styleSheet(), sheet);
}

TEST_F(SkinMessage, ShowGuiErrorShowsAWarningWithOneOkButton) {
    DataModule1();
    QString text, caption, title;
    QStringList buttons;
    // Registered before ShowGuiError, which blocks until the box is closed. The callback runs
    // within that call, so its references to the locals are still valid, and the texts are copied
    // out for the checks that follow the closing.
    WhenModalShows([&](QWidget* modal) {
        text = modal->findChild<QLabel*>("Message")->text();
        caption = modal->findChild<QLabel*>("CaptionLabel")->text();
        title = modal->windowTitle();
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            buttons << b->objectName();
        EXPECT_EQ(modal->findChild<QPushButton*>("OK")->property("skin").toString(), "qv_button_grey");
        ExpectBandsHoldTheirContent(modal);
        // This has to come last, because the click ends the modal run that ShowGuiError is waiting
        // for.
        modal->findChild<QPushButton*>("OK")->click();
    });
    ShowGuiError(133, "ce");
    EXPECT_EQ(text, "You Are Trying To Send Too Many Files. Maximum Allowed : 10");
    EXPECT_EQ(caption, "Warning");
    EXPECT_EQ(title, "Warning");
    EXPECT_EQ(buttons, QStringList{"OK"});
}

TEST_F(SkinMessage, ShowGuiErrorGoesToTheHandlerAndIgnoresOtherKinds) {
    TGuiErrorMessages& table = DataModule1().ErrorMessages();
    std::vector<std::string> shown;
    // With a handler set, the error goes to it and no box opens, so nothing has to be registered
    // to close one. The table passes itself, and the handler reads the text from it.
    table.OnError = [&](TGuiErrorMessages& sender) { shown.push_back(sender.CurrentText()); };
    ShowGuiError(10, "ce");
    ShowGuiError(10, "xx"); // no box: nothing modal would answer it
    ShowGuiError(20, "ce");
    // One of the three calls arrives: "xx" is the wrong kind, and 20 lies past 12, the last number
    // with a text.
    EXPECT_EQ(shown, std::vector<std::string>{"File Download Failed"});
}

TEST_F(SkinMessage, AnswersByButtonsKeysAndHelp) {
    TQVbsSkinMessage& box = GetSkinMessage();
    const auto yesNo = MsgBtn(B::mbYes) | MsgBtn(B::mbNo);

    WhenModalShows([](QWidget* modal) { modal->findChild<QPushButton*>("Yes")->click(); });
    EXPECT_EQ(box.MessageDlg("Remove the share?", TMsgDlgType::mtConfirmation, yesNo, 0), mrYes);

    // Escape presses the cancel button, which for Yes and No is No.
    WhenModalShows([](QWidget* modal) {
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack; postEvent would need one from the heap.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &escape);
    });
    EXPECT_EQ(box.MessageDlg("Remove the share?", TMsgDlgType::mtConfirmation, yesNo, 0), mrNo);

    // The default button has the focus and Return presses it.
    bool yesIsDefault = false;
    WhenModalShows([&](QWidget* modal) {
        auto* yes = modal->findChild<QPushButton*>("Yes");
        // Read before the key is sent, while the box is still open. The key then goes straight to
        // the Yes button, whichever widget has the focus.
        yesIsDefault = yes->isDefault() && !modal->findChild<QPushButton*>("No")->isDefault();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(yes, &enter);
    });
    EXPECT_EQ(box.MessageDlg("Remove the share?", TMsgDlgType::mtConfirmation, yesNo, 0), mrYes);
    EXPECT_TRUE(yesIsDefault);

    // Help opens help for the context and leaves the message up.
    std::vector<int> helped;
    box.OnHelp = [&](int context) { helped.push_back(context); };
    bool stillUp = false;
    QString caption;
    WhenModalShows([&](QWidget* modal) {
        modal->findChild<QPushButton*>("Help")->click();
        stillUp = modal->isVisible();
        caption = modal->windowTitle();
        // The box is still running after Help, so another button has to end it, and that button's
        // result is what MessageDlg2 returns.
        modal->findChild<QPushButton*>("Cancel")->click();
    });
    EXPECT_EQ(box.MessageDlg2("Text", "Own caption", MsgBtn(B::mbCancel) | MsgBtn(B::mbHelp), 77), mrCancel);
    EXPECT_EQ(helped, std::vector<int>{77});
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(caption, "Own caption");
    // The handler refers to the local vector, which dies with this function, so it is taken off
    // the shared box first.
    box.OnHelp = nullptr;
}

TEST_F(SkinMessage, FormLayoutFollowsTheText) {
    TQVbsSkinMessage& box = GetSkinMessage();
    const QString text = "Short text";
    // These forms are shown without a modal run and belong to locals, so they are destroyed before
    // TearDown frees the module.
    auto form = box.CreateMessageForm(text, TMsgDlgType::mtInformation, std::nullopt, 0, 0);
    auto* label = form->findChild<QLabel*>("Message");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), QPoint(70, 20));
    // Measuring with the label's own font keeps the test independent of the installed fonts. The
    // 10000 leaves the short text on one line.
    const int labelWidth =
        QFontMetrics(label->font()).boundingRect(QRect(0, 0, 10000, 1000), Qt::TextWordWrap, text).width();
    EXPECT_EQ(label->width(), labelWidth);
    // No buttons: the width is the label's right edge plus 40.
    EXPECT_EQ(form->width(), 70 + labelWidth + 40);
    EXPECT_EQ(form->windowTitle(), "Information");
    EXPECT_NE(form->findChild<QLabel*>("Image")->pixmap().isNull(), true);
    EXPECT_EQ(form->findChild<QLabel*>("Image")->geometry(), QRect(5, 10, 32, 32));
    form->show();
    ExpectBandsHoldTheirContent(form.get());

    // A long text wraps at the widest a message may be.
    const QString longText = QString("word ").repeated(400);
    auto wide = box.CreateMessageForm(longText, TMsgDlgType::mtWarning, std::nullopt, MsgBtn(B::mbOK), 0);
    // Only upper limits can be checked, because lines break between words and their exact width
    // depends on the font.
    EXPECT_LE(wide->findChild<QLabel*>("Message")->width(), TQVbsMessageForm::MaxTextWidth());
    EXPECT_LE(wide->width(), 70 + TQVbsMessageForm::MaxTextWidth() + 40);
    wide->show();
    ExpectBandsHoldTheirContent(wide.get());
}

} // namespace

// A long text is never cut: the text band grows with it, up to its share of the screen, and
// beyond that the text scrolls inside the band. A bare CR breaks a line as LF does.
TEST_F(SkinMessage, LongTextsGrowTheFormThenScroll) {
    TQVbsSkinMessage& owner = GetSkinMessage();
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QString("Line %1 of the message").arg(i);
    auto twelve = owner.CreateMessageForm(lines.join('\r'), TMsgDlgType::mtInformation, std::nullopt,
                                          MsgBtn(TMsgDlgBtn::mbOK), 0);
    auto* label = twelve->findChild<QLabel*>("Message");
    ASSERT_NE(label, nullptr);
    // Twelve joined lines have eleven separators, so this count shows that no CR was dropped or
    // turned into two breaks.
    EXPECT_EQ(label->text().count('\n'), 11);
    EXPECT_FALSE(label->text().contains('\r'));
    const int lineHeight = QFontMetrics(label->font()).lineSpacing();
    // The 2 leaves room for a small difference between the summed line spacing and the height the
    // label gets.
    EXPECT_GE(label->height(), 12 * lineHeight - 2);
    auto* band = twelve->findChild<QWidget*>("MessagePanel");
    EXPECT_GE(band->height(), label->geometry().bottom());
    EXPECT_GT(twelve->height(), 165);
    EXPECT_EQ(twelve->findChild<QWidget*>("MessageScroll"), nullptr);
    // The buttons stay below the text.
    EXPECT_GT(twelve->findChild<QWidget*>("ButtonPanel")->y(), band->geometry().bottom());

    // Far more than the screen holds: the form stops at 2/3 of the screen and the text scrolls.
    QStringList many;
    for (int i = 1; i <= 400; ++i)
        many << QString("Line %1").arg(i);
    auto huge = owner.CreateMessageForm(many.join("\r\n"), TMsgDlgType::mtInformation, std::nullopt,
                                        MsgBtn(TMsgDlgBtn::mbOK), 0);
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    // The division drops the fraction and the 1 makes up for it: a height of 800 gives 533 and
    // allows 534.
    EXPECT_LE(huge->height(), screenHeight * 2 / 3 + 1);
    auto* scroll = huge->findChild<QScrollArea*>("MessageScroll");
    ASSERT_NE(scroll, nullptr);
    auto* hugeLabel = huge->findChild<QLabel*>("Message");
    EXPECT_EQ(scroll->widget(), hugeLabel);
    // The label keeps its full height although the form is capped, and the part that does not fit
    // is what scrolls.
    EXPECT_GE(hugeLabel->height(), 400 * lineHeight - 2);
    // The scroll bar gets its range when the area is laid out, so the form is shown and pending
    // events are handled first. A maximum above 0 means the text is taller than the viewport.
    huge->show();
    QCoreApplication::processEvents();
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

// A caption longer than the text and the buttons makes the form wider instead of being cut, and
// the buttons sit whole inside their band.
TEST_F(SkinMessage, LongCaptionIsNotCut) {
    auto form = GetSkinMessage().CreateMessageForm(
        "Short text", TMsgDlgType::mtWarning,
        QString("A caption much longer than the text and the buttons below it"),
        MsgBtn(TMsgDlgBtn::mbOK) | MsgBtn(TMsgDlgBtn::mbCancel), 0);
    auto* caption = form->findChild<QLabel*>("CaptionLabel");
    ASSERT_NE(caption, nullptr);
    const QRect captionBand = form->findChild<QWidget*>("CaptionPanel")->geometry();
    EXPECT_GE(caption->width(), caption->sizeHint().width());
    // The label's rectangle is relative to its band, so the band's x is added before comparing
    // with the form's width.
    EXPECT_LE(captionBand.x() + caption->geometry().right(), form->width());
    EXPECT_LE(caption->geometry().bottom(), captionBand.height());
    auto* buttonBand = form->findChild<QWidget*>("ButtonPanel");
    for (const char* name : {"OK", "Cancel"}) {
        auto* button = form->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_GE(button->height(), button->sizeHint().height()) << name;
        const QRect inBand(button->mapTo(buttonBand, QPoint(0, 0)), button->size());
        EXPECT_TRUE(buttonBand->rect().contains(inBand)) << name;
    }
}
