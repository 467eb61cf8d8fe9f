#pragma once

#include "desktop/account/settingsvalues.h"

#include <QDialog>
#include <QImage>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QStackedWidget;

// The modal options dialog: the local user's profile, the behaviour switches of the GUI settings
// and the proxy of the transport block. "&OK" stores everything (mrOk); "&Cancel" stores nothing.
class TSettingsFrm : public QDialog {
  public:
    explicit TSettingsFrm(QWidget* parent = nullptr);

    // Shows page 0 (profile), 1 (general) or 2 (network) and its title.
    void SelectPage(int page);
    int CurrentPage() const;

    // The "Change ..." button's work after the open dialog: the file's 96 x 96 thumbnail.
    void ChangePicture(const std::string& path);
    // What the fields hold now.
    TSettingsValues Values() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildSections();
    void BuildProfile(QWidget* page);
    void BuildGeneral(QWidget* page);
    void BuildNetwork(QWidget* page);
    void Show(const TSettingsValues& values);
    void SectionClicked(QListWidgetItem* item);
    void ProxyServerToggled(bool on);
    void ProxyLoginToggled(bool on);
    void btnApplyClick();
    void LimitAboutMe();

    QListWidget* osOptions = nullptr;
    QLabel* labelTitle = nullptr;
    QStackedWidget* pagecontrolMain = nullptr;
    QLineEdit* EditQuorvelID = nullptr;
    QLineEdit* editName = nullptr;
    QLineEdit* editCity = nullptr;
    QLineEdit* editCountry = nullptr;
    QPlainTextEdit* memoAboutMe = nullptr;
    QLabel* imageProfile = nullptr;
    QCheckBox* radioAutoLogin = nullptr;
    QCheckBox* radioMuteAudio = nullptr;
    QCheckBox* radioDisableAlerts = nullptr;
    QCheckBox* radioStartMinimised = nullptr;
    QCheckBox* radioShareContacts = nullptr;
    QCheckBox* radioRunAtStartup = nullptr;
    QCheckBox* radioShareProfile = nullptr;
    QCheckBox* radioProxyServer = nullptr;
    QLineEdit* editProxyAddress = nullptr;
    QSpinBox* editProxyPort = nullptr;
    QCheckBox* radioProxyLogin = nullptr;
    QLineEdit* editProxyUsername = nullptr;
    QLineEdit* editProxyPassword = nullptr;

    TBitmap picture_;
};
