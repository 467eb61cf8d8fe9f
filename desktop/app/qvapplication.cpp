/*
 * Wraps Qt's event delivery so that a std::exception thrown by a handler is logged under the
 * receiver's class and the event counts as unhandled.
 */
#include "desktop/app/qvapplication.h"

#include "common/base/debuglog.h"

#include <QMetaObject>

TQVApplication::TQVApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQVApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        const char* name = receiver != nullptr ? receiver->metaObject()->className() : "QObject";
        LogException(name, e);
    }
    return false;
}
