/*
 * Turns the state found by a service check into a translated message for the user, and sorts
 * log-on codes into those that follow a connection failure and those that do not.
 */
#include "desktop/account/serviceproblem.h"

QString TServiceProblem::Text(const TServiceCheck& check) {
    const QString address = QString::fromStdString(check.Address);
    const QString detail = QString::fromStdString(check.Detail);
    switch (check.State) {
    case TServiceCheck::TState::Answering:
        return {};
    case TServiceCheck::TState::NotConfigured:
        // Without an address the message cannot say where the services were sought, so it gets its
        // own wording.
        if (address.isEmpty())
            return tr("Quorvel is not configured on this computer: no address of the Quorvel services "
                      "is set. Contact your Administrator.");
        // Both values are filled in by one call, so a "%2" inside the address is not replaced.
        return tr("Quorvel is not configured on this computer: the Quorvel services at %1 name no "
                  "%2 service. Contact your Administrator.")
            .arg(address, detail);
    case TServiceCheck::TState::Unreachable:
        return tr("The Quorvel services at %1 cannot be reached (%2). Please try again later, or check "
                  "your Quorvel Proxy Settings.")
            .arg(address, detail);
    case TServiceCheck::TState::Error:
        return tr("The Quorvel services at %1 answered with an error (%2). Please try again later.")
            .arg(address, detail);
    }
    return {};
}

// Codes 0 to 5 give false; negative codes and those above 5, such as -1 or 7, give true.
bool TServiceProblem::AfterConnectionFailure(int logOnCode) {
    return logOnCode == 6 || logOnCode == 7 || logOnCode < 0 || logOnCode > 5;
}
