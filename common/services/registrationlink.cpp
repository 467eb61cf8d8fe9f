/*
 * Runs the account registration operations against the remote service, encrypting what it sends
 * and logging the error text that comes back. The constructor fetches the service key first,
 * because Enc needs it for the arguments of the later operations and Register also stores it in
 * the lock box. Bind makes a new client for each operation, so no connection state passes between
 * them; the key is the only state kept. Most operations run inside Traced, while ReserveName does
 * its own tracing because it retries.
 */
#include "common/services/registrationlink.h"

#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/crypto/vxsecurity.h"
#include "common/services/qvproxy.h"
#include "common/services/registrationserverif.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "platform/registry.h"

namespace {

const char kTransportKey[] = "Software\\Quorvel\\VXTransport";

void LogRemoteError(const std::string& err, const char* label = "Remote Registration Error : ") {
    if (!err.empty())
        WriteLog(label + err);
}

// Runs one operation between its trace marks; an exception is logged under name and raised.
template <typename TBody> auto Traced(const char* name, const char* logName, TBody body) {
    const std::string operation = std::string("TRegistrationLink.") + name;
    if (TraceEnabled())
        TraceLog(operation + " in");
    try {
        // The result is held in a variable so that the "out" mark is written after the body ends;
        // a body must therefore return a value.
        auto result = body();
        if (TraceEnabled())
            TraceLog(operation + " out");
        return result;
    } catch (const std::exception& e) {
        LogException(std::string("TRegistrationLink.") + logName, e);
        // Raised again with its own type. The "out" mark is skipped, so a trace with "in" alone
        // shows an operation that threw.
        throw;
    }
}

} // namespace

std::string ReadHelpId() {
    // A HelpId stored under another registry type counts as absent.
    auto value = platform::Registry::ReadValue(platform::Hive::CurrentUser, kTransportKey, "HelpId");
    if (!value || value->type != platform::RegType::String)
        return {};
    return value->text;
}

TRegistrationLink::TRegistrationLink() {
    // GetKey takes no encrypted argument, so it can run while serviceKey_ is still empty. If it
    // throws, no link object comes into being.
    serviceKey_ = Traced("Create", "Create", [this] {
        std::string err;
        std::string key = Bind()->GetKey(err);
        LogRemoteError(err);
        return key;
    });
}

std::unique_ptr<IRegistrationServer> TRegistrationLink::Bind() const {
    return BindRegistrationServer(false, TTransportSettings::GetRegistrationUrl(),
                                  CreateSoapClient(kTimeoutMs));
}

std::string TRegistrationLink::Enc(const std::string& text) const {
    return VXSSLEncodeString(text, serviceKey_);
}

// Only an exception from the call uses up an attempt; an answer of false from the service is
// returned at once. With five attempts of at most 30000 ms each, the caller can wait about 150
// seconds for the final false.
bool TRegistrationLink::ReserveName(const std::string& userName) {
    const std::string operation = "TRegistrationLink.ReserveName";
    if (TraceEnabled())
        TraceLog(operation + " in");
    bool result = false;
    try {
        auto service = Bind();
        const std::string name = Enc(userName);
        for (int attempt = 1; attempt <= kReserveAttempts; ++attempt) {
            try {
                std::string err;
                result = service->ReserveName(name, err);
                LogRemoteError(err);
                if (TraceEnabled())
                    TraceLog(operation + " out");
                return result;
            } catch (const std::exception& e) {
                // This attempt failed; the next one tries again.
                LogException(operation, e);
            }
        }
    } catch (const std::exception& e) {
        // Reached when Bind or Enc throws, before the first attempt; such a failure is raised, not
        // retried.
        LogException(operation, e);
        throw;
    }
    if (TraceEnabled())
        TraceLog(operation + " out");
    return false;
}

int TRegistrationLink::LeaseName(const std::string& userName, int number) {
    return Traced("LeaseName", "LeaseName", [&] {
        std::string err;
        // Enc takes text, so the number travels as encrypted decimal digits: 7 is sent as the
        // encrypted "7".
        const int result = Bind()->LeaseName(Enc(userName), Enc(std::to_string(number)), err);
        LogRemoteError(err);
        return result;
    });
}

bool TRegistrationLink::IsRegistered() {
    // Its exception line names the operation GetId, as the service's older name for it.
    return Traced("IsRegistered", "GetId", [&] {
        std::string machineId;
        // Caught here so that Traced does not raise it: an unreadable lock box means "not
        // registered" to the caller.
        try {
            machineId = Lockbox().GetImageHash();
        } catch (const std::exception& e) {
            LogException("TRegistrationLink.IsRegistered", e);
            machineId.clear(); // a lock box that cannot be read holds no machine id
        }
        if (machineId.empty())
            return false;
        std::string err;
        const bool result = Bind()->CheckHash(Enc(machineId), err);
        LogRemoteError(err, "Remote IsRegistered Error : ");
        return result;
    });
}

bool TRegistrationLink::Register(const std::string& userXml) {
    return Traced("Register", "Register", [&] {
        const std::string helpId = ReadHelpId();
        IXmlRecordPtr user = TXmlDatabase::Create(userXml);
        const std::string userId = XmlUnescapeWithPipe(user->GetString("userid"));
        const std::string password = XmlUnescapeWithPipe(user->GetString("password"));
        const std::string verification = user->GetString("verification_string");

        // Populate must come before the key and image hash reads below, which take their values
        // from the same lock box.
        Lockbox().Populate(PasswordHash(userId, password, true), verification, serviceKey_);
        user->SetString("puk", Lockbox().GetPublicKey());
        user->SetString("prk", Lockbox().GetPrivateKey());
        // The keys and the help id go into the record before GetXml, so they are part of the
        // encrypted third argument.
        user->SetString("download", helpId);

        std::string err;
        const bool result =
            Bind()->Register(Enc(Lockbox().GetImageHash()), Enc(userId), Enc(user->GetXml()), err);
        LogRemoteError(err);
        return result;
    });
}

bool TRegistrationLink::SetProgress(int step) {
    return Traced("SetProgress", "SetProgress", [&] {
        const std::string helpId = ReadHelpId();
        if (helpId.empty())
            return false;
        std::string err;
        const bool result = Bind()->SetProgress(Enc(helpId), Enc(std::to_string(step)), err);
        LogRemoteError(err);
        return result;
    });
}
