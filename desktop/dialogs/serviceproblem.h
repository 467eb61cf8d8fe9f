#pragma once

#include "network/servicecheck.h"

#include <QCoreApplication>
#include <QString>

// What the user is told when the operator's services are the reason a log-on failed: not
// configured, not answering, or answering with an error (TServiceCheck). Empty when the services
// answered, so the caller keeps its own text about the internet connection.
class TServiceProblem {
    Q_DECLARE_TR_FUNCTIONS(TServiceProblem)

  public:
    static QString Text(const TServiceCheck& check);
    // True for the log-on answers that mean "no connection" (the core's 100, the connection
    // answers 6 and 7 of the automation object's log-on, and any answer the window does not know):
    // the answers after which the services are asked why.
    static bool AfterConnectionFailure(int logOnCode);
};
