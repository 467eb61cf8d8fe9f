// quorvel-standin: runs the stand-in of the operator's services until SIGINT or SIGTERM.
//   quorvel-standin [--port N] [--address A] [--proxy [USER:PASSWORD]] [--url ID=URL]...
//                   [--member USERID,MACHINEID[,EMAIL[,PUBLICKEY]]]... [--direct] [--passive USERID]...
//                   [--directory USERID=PORT]... [--state FILE]
// Prints "listening <address>:<port>" on the first line of standard output once it accepts,
// so a test that starts it knows where it is. --address is the IPv4 address it listens on and
// names in its URLs (127.0.0.1 by default; a LAN address reaches programs on other hosts). --url entries
// replace the directory's answer;
// --member entries are the members the discovery service knows (their log-ins are accepted).
// The passive test tells every caller he is passive unless --direct is given; --passive names a
// member who is told so even then (his port taken as unreachable from outside). --directory
// USERID=PORT adds a URL directory at /USERID/soap/index.xml that also names PORT as the peer port:
// programs on one machine each need a port of their own, which the directory gives.
// --state FILE keeps the accounts that sign-up makes (user, machine, names, keys) in FILE, so they
// last across runs (its folder is made when missing); without it they last as long as the run.
#include "tools/standin/standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int port = 0;
    std::string address = "127.0.0.1";
    bool proxy = false;
    std::string proxyUser;
    std::string proxyPassword;
    ArrayOfUrlsType urls;
    std::vector<TStandinDiscovery::TAccount> members;
    bool direct = false;
    std::vector<std::pair<std::string, std::string>> directories;
    std::vector<std::string> passive;
    std::string state;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else if (arg == "--proxy") {
            proxy = true;
            if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
                const std::string credentials = argv[++i];
                const std::size_t colon = credentials.find(':');
                proxyUser = credentials.substr(0, colon);
                proxyPassword = colon == std::string::npos ? "" : credentials.substr(colon + 1);
            }
        } else if (arg == "--url" && i + 1 < argc) {
            const std::string entry = argv[++i];
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                std::cerr << "--url wants ID=URL\n";
                return 2;
            }
            urls.push_back(UrlType{entry.substr(0, equals), entry.substr(equals + 1)});
        } else if (arg == "--member" && i + 1 < argc) {
            // Commas separate the fields: a key text may hold colons.
            std::vector<std::string> fields;
            std::stringstream entry(argv[++i]);
            for (std::string field; std::getline(entry, field, ',');)
                fields.push_back(field);
            if (fields.size() < 2 || fields.size() > 4 || fields[0].empty() || fields[1].empty()) {
                std::cerr << "--member wants USERID,MACHINEID[,EMAIL[,PUBLICKEY]]\n";
                return 2;
            }
            fields.resize(4);
            TStandinDiscovery::TAccount member;
            member.UserId = fields[0];
            member.MachineId = fields[1];
            member.Email = fields[2];
            member.PublicKey = fields[3];
            members.push_back(member);
        } else if (arg == "--directory" && i + 1 < argc) {
            const std::string entry = argv[++i];
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::cerr << "--directory wants USERID=PORT\n";
                return 2;
            }
            directories.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        } else if (arg == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if (arg == "--direct") {
            direct = true;
        } else if (arg == "--passive" && i + 1 < argc) {
            passive.emplace_back(argv[++i]);
        } else {
            std::cerr
                << "usage: quorvel-standin [--port N] [--address A] [--proxy [USER:PASSWORD]] [--url "
                   "ID=URL]... "
                   "[--member USERID,MACHINEID[,EMAIL[,PUBLICKEY]]]... [--direct] [--passive USERID]... "
                   "[--directory USERID=PORT]... [--state FILE]\n";
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::cerr << "port out of range\n";
        return 2;
    }

    // The signals are taken by sigwait below, not by handlers on whatever thread they hit.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        TStandin standin;
        if (proxy)
            standin.EnableProxy(proxyUser, proxyPassword);
        for (const auto& member : members)
            standin.Discovery().AddAccount(member);
        if (!state.empty()) {
            const std::filesystem::path folder = std::filesystem::path(state).parent_path();
            if (!folder.empty() && !std::filesystem::exists(folder)) {
                std::filesystem::create_directories(folder);
                std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            }
            standin.Discovery().KeepIn(state);
        }
        // A relayed request is answered with what its receiver answered, as by the operator's
        // relay; without the wait the sender would get an empty success before the receiver ran.
        standin.RelaySend().SetDeliveryWait(TStandinRelaySend::kOperatorDeliveryWaitMs);
        // A receiver's poll is held until a request comes or the operator's hold has passed, so
        // idle receivers wait rather than poll again and again.
        standin.RelayReceive().SetPollWait(TStandinRelayReceive::kOperatorPollHoldMs);
        standin.PassiveTest().SetDirect(direct);
        for (const auto& id : passive)
            standin.PassiveTest().SetPassiveFor(id);
        standin.Start(static_cast<std::uint16_t>(port), address);
        if (!urls.empty())
            standin.Directory().SetUrls(urls);
        for (const auto& [user, userPort] : directories) {
            ArrayOfUrlsType own = standin.DefaultUrls();
            own.push_back(UrlType{"PORT", userPort});
            standin.AddDirectory("/" + user + TStandin::kDirectoryPath).SetUrls(own);
        }
        std::cout << "listening " << standin.HostPort() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        standin.Stop();
    } catch (const std::exception& e) {
        std::cerr << "quorvel-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
