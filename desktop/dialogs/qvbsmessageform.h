#pragma once

#include "desktop/dialogs/qvbsskinmessage.h"

#include <QDialog>

class QLabel;
class QPushButton;

// A text's line breaks as Qt draws them: CR LF and a bare CR become LF.
QString NormaliseLineBreaks(QString text);

// The form of one message: caption band, message band with picture and text, button band, each
// separated by a one-pixel line. Built for each message and freed after it.
class TQVbsMessageForm : public QDialog {
  public:
    TQVbsMessageForm(const TQVbsSkinMessage& owner, const QString& text, TMsgDlgType type,
                     const std::optional<QString>& caption, TMsgDlgButtons buttons, int helpContext);

    const TMessageLayout& Layout() const { return FLayout; }
    int HelpContext() const { return FHelpContext; }
    QPushButton* Button(TMsgDlgBtn kind) const;
    QPushButton* DefaultButton() const;
    QPushButton* CancelButton() const;

    // The widest a message text is before it wraps.
    static int MaxTextWidth();
    // The tallest the text band grows before its text scrolls (the form stays within 2/3 of the
    // screen's height).
    static int MaxMessageBandHeight();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

  private:
    TMessageLayout FLayout;
    int FHelpContext;
};
