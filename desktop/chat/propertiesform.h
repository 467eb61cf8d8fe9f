#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

// The read-only properties window of a friend's file or folder offered in a chat (form
// "PropertiesFrm"). Value labels read "Unknown" until filled; nothing in it can be changed.
class TPropertiesFrm : public QDialog {
  public:
    static constexpr int kClientWidth = 373;
    static constexpr int kClientHeight = 423;

    // The window belongs to the chat window (owner) and frees itself when closed.
    explicit TPropertiesFrm(QWidget* owner);

    // Fills the window from the item's path on the friend's computer and its alt lines (line 2
    // type name, 8 to 10 the dates, 11 the size) and shows it, not modal.
    void ShowItemProperties(const std::string& path, const std::vector<std::string>& altLines);

    QLabel* Image1;
    QLineEdit* Edit1;
    QLabel* Label2;  // type of file
    QLabel* Label11; // opens with
    QLabel* Label12; // location
    QLabel* Label13; // size
    QLabel* Label17; // size on disk
    QLabel* Label14; // created
    QLabel* Label15; // modified
    QLabel* Label16; // accessed
    QLabel* LabelAttributes;
    QCheckBox* CheckReadOnly;
    QCheckBox* CheckHidden;
    QCheckBox* CheckArchive;
    QPushButton* btnClose;

  private:
    QTabWidget* tabs_;
};

// A path or program longer than 40 characters: its first 19, "..." and its last 19.
std::string ShortenLocation(const std::string& text);
// A size text for the decimal byte count of an alt line; empty when it is not a count.
std::string ItemSizeText(const std::string& count);
