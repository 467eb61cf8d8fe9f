#pragma once

#include <QWidget>

#include <string>

class QLabel;
class QTimer;

// The start-up splash: the installed version, a status line, the single-instance test and a
// minimum display time. Also the About box (about mode: modal, closed by a click, and it never
// touches the single-instance lock, which the running program holds).
//
// Start-up mode: at creation it writes the installed folder, stores the version, and takes the
// instance lock "DoesGUIExist"; AnotherInstance() tells that another copy holds it (the splash is
// then never shown). Otherwise its timer runs, and its first tick sets Ready().
class TSplashFrm : public QWidget {
  public:
    static constexpr int kMinimumShowMs = 5000;
    static constexpr char kInstanceName[] = "DoesGUIExist";

    // minimumShowMs: the timer's period (tests shorten it).
    explicit TSplashFrm(QWidget* parent = nullptr, bool aboutMode = false,
                        int minimumShowMs = kMinimumShowMs);
    ~TSplashFrm() override;

    bool AnotherInstance() const { return FAnotherInstance; }
    // Set by the first timer tick unless the application is quitting then.
    bool Ready() const { return FReady; }
    // Puts the text into the status line (shown) and lets the window paint it.
    void SetStatus(const QString& text);
    void ShowStatusLine(bool visible);
    QString Version() const { return FVersion; }

    // HKEY_LOCAL_MACHINE "Software\Quorvel\Harbrook" value Version; this build's own version
    // (kProgramVersion) when none is stored.
    static QString InstalledVersion();
    // What an installer does: stores this build's version as the installed version when none is
    // stored, or when the stored one is older (the program was upgraded). A newer or equal stored
    // version stays. True when it wrote.
    static bool WriteInstalledVersion();
    // HKEY_CURRENT_USER "Software\Quorvel" value Installed := the program's folder with a trailing
    // slash (the key is made when missing). Marks the program installed for this user.
    static void WriteInstalled();

    // Shows the About box modally over parent.
    static void ShowAbout(QWidget* parent);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Tick();

    bool FAboutMode;
    bool FAnotherInstance = false;
    bool FReady = false;
    QString FVersion;
    QLabel* lblQVVersion;
    QLabel* lblInfo;
    QTimer* Timer1;
};
