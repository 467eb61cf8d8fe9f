// The written life of the process-wide services: what is registered closes from the last place
// to the first, a failed close stops none of the others, a place keeps its first registration.
// Places whose real services this binary does not link stand for them here.

#include "platform/services.h"

#include "platform/exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::TService;

namespace {

std::vector<std::string> closed;
bool failNextShareClose = false;

void CloseEarly() {
    closed.push_back("PingModule");
}
void CloseMiddle() {
    closed.push_back("ShareManager");
    if (failNextShareClose) {
        failNextShareClose = false;
        throw Exception("the share database is locked");
    }
}
void CloseLate() {
    closed.push_back("SearchManager");
}
void CloseImpostor() {
    closed.push_back("impostor");
}

// Registered in an order unlike their places: the places, not the registration, give the order.
const platform::TServiceEntry late(TService::SearchManager, "SearchManager", &CloseLate);
const platform::TServiceEntry early(TService::PingModule, "PingModule", &CloseEarly);
const platform::TServiceEntry middle(TService::ShareManager, "ShareManager", &CloseMiddle);
const platform::TServiceEntry impostor(TService::ShareManager, "Impostor", &CloseImpostor);

std::vector<std::string> OursOnly() {
    std::vector<std::string> ours;
    for (const std::string& name : closed)
        if (name != "impostor")
            ours.push_back(name);
    return ours;
}

} // namespace

TEST(Services, CloseFromTheLastPlaceToTheFirstAndOnlyFromTheOneAsked) {
    closed.clear();
    platform::CloseServices(TService::ShareManager);
    EXPECT_EQ(closed, (std::vector<std::string>{"SearchManager", "ShareManager"}));

    closed.clear();
    platform::CloseServices();
    EXPECT_EQ(closed, (std::vector<std::string>{"SearchManager", "ShareManager", "PingModule"}));
    EXPECT_TRUE(platform::ServiceRegistered(TService::Registry)); // the platform's own are there too
}

TEST(Services, AFailedCloseStopsNoneOfTheOthersAndIsRaisedByName) {
    closed.clear();
    failNextShareClose = true;
    try {
        platform::CloseServices();
        FAIL() << "the failed close was not raised";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Closing ShareManager: the share database is locked");
    }
    EXPECT_EQ(OursOnly(), (std::vector<std::string>{"SearchManager", "ShareManager", "PingModule"}));
}

TEST(Services, APlaceKeepsItsFirstRegistration) {
    closed.clear();
    platform::CloseServices(TService::ShareManager);
    EXPECT_EQ(closed, (std::vector<std::string>{"SearchManager", "ShareManager"}));
}
