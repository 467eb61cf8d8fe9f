#pragma once

#include "desktop/friends/contactrec.h"

#include <QWidget>

#include <functional>

class QLabel;
class TActionListView;

// The small window beside the main window for the friend the user clicked: picture, nickname,
// full name and city, and what can be done with this friend now. One for the program's life; a
// chosen action hides it and goes back to the main window through OnActionChosen.
class THoverFrm : public QWidget {
  public:
    explicit THoverFrm(QWidget* parent = nullptr);

    // A copy of the friend's record; LoadContact fills the window from it.
    void SetContact(const TContactRec& contact) { FContact = contact; }
    const TContactRec& Contact() const { return FContact; }
    void LoadContact();
    // Beside mainWindow at the pointer's height (mouseY, global): on the main window's left when
    // its centre is right of the work area's centre, else on its right.
    void PlaceBesideMainWindow(const QWidget& mainWindow, int mouseY);
    // The placement rule alone (tests).
    static QPoint PlaceBeside(const QRect& mainFrame, const QRect& workArea, const QSize& size, int mouseY);

    QString DisplayName() const { return FDisplayName; }
    int Action() const { return FAction; }
    TActionListView* Actions() const { return qvActions; }

    std::function<void(THoverFrm&)> OnActionChosen;
    // Every hide (the main window clears its hover target).
    std::function<void()> OnHidden;

  protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    TContactRec FContact;
    QString FDisplayName;
    int FAction = 0;
    QLabel* imageProfile;
    QLabel* labelNickName;
    QLabel* labelFullname;
    QLabel* labelLocation;
    TActionListView* qvActions;
};
