#include "desktop/dialogs/serviceproblem.h"

QString TServiceProblem::Text(const TServiceCheck& check) {
    const QString address = QString::fromStdString(check.Address);
    // What the service wrote is shown as it is nowhere: its markup characters and control
    // characters go (a notification server would read markup in a balloon's text).
    QString detail = QString::fromStdString(check.Detail);
    for (QChar& c : detail)
        if (c == u'<' || c == u'>' || c == u'&' || c.category() == QChar::Other_Control)
            c = u' ';
    switch (check.State) {
    case TServiceCheck::TState::Answering:
        return {};
    case TServiceCheck::TState::NotConfigured:
        if (address.isEmpty())
            return tr("Quorvel is not configured on this computer: no address of the Quorvel services "
                      "is set. Contact your Administrator.");
        return tr("Quorvel is not configured on this computer: the Quorvel services at %1 name no "
                  "%2 service. Contact your Administrator.")
            .arg(address, detail);
    case TServiceCheck::TState::Unreachable:
        // Also what a computer without a connection meets: the connection is named as well.
        return tr("The Quorvel services at %1 cannot be reached (%2). Please check your Internet "
                  "Connection and Quorvel Proxy Settings, or try again later.")
            .arg(address, detail);
    case TServiceCheck::TState::Error:
        return tr("The Quorvel services at %1 answered with an error (%2). Please try again later.")
            .arg(address, detail);
    }
    return {};
}

bool TServiceProblem::AfterConnectionFailure(int logOnCode) {
    return logOnCode == 6 || logOnCode == 7 || logOnCode < 0 || logOnCode > 5;
}
