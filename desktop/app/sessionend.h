#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread (the end of the desktop session
// as the program sees it). The signal handler only writes a byte into a pipe.
class TSessionEnd : public QObject {
  public:
    explicit TSessionEnd(std::function<void()> onEnd, QObject* parent = nullptr);
    ~TSessionEnd() override;

  private:
    std::function<void()> onEnd_;
    QSocketNotifier* notifier_ = nullptr;
};
