#pragma once

#include <memory>
#include <string>

class IRegistrationServer;

// The client of the operator's registration service, used while an account is created. Every
// argument it sends is RSA-encrypted with the service key that the service hands out first
// (GetKey, in the constructor). Each operation makes its own SOAP client (30000 ms) bound to the
// registration URL of the transport block. A non-empty Err of the service is logged
// ("Remote Registration Error : " + text) and not raised; a transport failure is logged
// ("Exception in TRegistrationLink.<operation> " + message) and raised, except in ReserveName,
// which tries five times and then answers false.
class TRegistrationLink {
  public:
    // Asks the service key once. Raises when the service cannot be reached.
    TRegistrationLink();

    bool ReserveName(const std::string& userName);
    // The service's number; 0 means the name is taken.
    int LeaseName(const std::string& userName, int number);
    // false without a call when the lock box holds no machine id.
    bool IsRegistered();
    // userXml: the sign-up wizard's <user/> document. Fills the lock box (and "Users.txt") before
    // the service answers, whether or not it accepts the registration.
    bool Register(const std::string& userXml);
    // false without a call when HKEY_CURRENT_USER "Software\Quorvel\VXTransport" has no HelpId.
    bool SetProgress(int step);

    const std::string& ServiceKey() const { return serviceKey_; }

    static constexpr int kReserveAttempts = 5;
    static constexpr long kTimeoutMs = 30000;

  private:
    std::unique_ptr<IRegistrationServer> Bind() const;
    std::string Enc(const std::string& text) const;

    std::string serviceKey_;
};

// The text value "HelpId" under HKEY_CURRENT_USER "Software\Quorvel\VXTransport"; empty when
// absent. Nothing in the system writes it.
std::string ReadHelpId();
