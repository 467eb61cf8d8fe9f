#pragma once

#include <QApplication>

// The program's application object: an exception that escapes an event handler is written to the
// debug log as "Exception in <class> <message>" and the program goes on.
class TQVApplication : public QApplication {
  public:
    TQVApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
