#pragma once

// The windows that invite friends, against the stand-in's discovery and ads services: the local
// member is "alice" (as the discovery fixture sets her up), with an own profile and a database.
#include "common/base/fpthread.h"
#include "common/db/contactslist.h"
#include "desktop/ads/adsmanager.h"
#include "sharing/profiletable.h"
#include "tests/desktop/desktopapp.h"
#include "tests/network/discoveryfixture.h"
#include "tests/support/wait.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace invitetest {

using testsupport::WaitUntil;

class InviteWindowTest : public discoverytest::DiscoveryTest {
  protected:
    void SetUp() override {
        DesktopApp();
        DiscoveryTest::SetUp();
        TTransportSettings::SetUserId("alice");
        Service().AddAccount({"carol1", "5E6F7A8B", "carol@example.org", "Carol", "Cole", "Hull", "UK",
                              "<profile nickname=\"Caz\" fullname=\"Carol Cole\" country=\"England\"/>",
                              "CAROLKEY"});
        TProfileTable profiles;
        profiles.AddRecord("alice", "Alice Able", "Leeds", "UK", "", "", "Al", "", false);
    }
    void TearDown() override {
        // Workers still running report to windows that are gone; they must end before the
        // stand-in and the settings go.
        EXPECT_TRUE(TFPThread::WaitForAll(20000));
        QCoreApplication::processEvents();
        FreeAdsManager();
        DiscoveryTest::TearDown();
    }

    static bool IsPendingContact(const std::string& userId) {
        TQVContactsList contacts;
        TGroupItem& all = contacts.GetGroup(0);
        for (int i = 0; i < all.GetCount(); ++i) {
            const TUserItem* user = all.GetUser(i);
            if (user != nullptr && user->User().Name == userId)
                return user->User().Pending;
        }
        return false;
    }
};

} // namespace invitetest
