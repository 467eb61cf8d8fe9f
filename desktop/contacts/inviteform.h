#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class TQVSkinTruncLabel;

// Shows one user's public profile from the discovery service and invites the user. The profile
// is asked on a worker when the window shows; "&Invite" sends the invitation on a worker and
// closes with OK whatever the answer, "&Cancel" closes with Rejected.
class TInviteFrm : public QDialog {
  public:
    TInviteFrm(QWidget* parent, std::string userId);

    // True once the profile answer arrived (found or not).
    bool ProfileLoaded() const { return FProfileLoaded; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Invite();

    std::string FUserId;
    bool FProfileAsked = false;
    bool FProfileLoaded = false;
    TQVSkinTruncLabel* labelName;
    TQVSkinTruncLabel* labelID;
    TQVSkinTruncLabel* labelFullname;
    TQVSkinTruncLabel* labelLocation;
    QLabel* imageProfile;
    QPushButton* btnInvite;
    QPushButton* btnCancel;
};
