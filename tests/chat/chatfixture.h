#pragma once

#include "chat/basechatutils.h"
#include "common/settings/usersettings.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "platform/comregistry.h"
#include "tests/network/conversationfixture.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

using testsupport::WaitUntil;

namespace chattest {

// The local user "alice", logged on, with the automation object running (registered in the
// running-object table) and the services object that plug-ins raise events through.
class ChatTest : public conversationtest::ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        testsupport::EnsureCoreApp();
        TUserSettings::SetLoggedOn(true);
        TUserSettings::SetConsoleLocked(false);
        object = MakeComObject<TQuorvelCoreObj>();
        object->RegisterActive();
        services = MakeComObject<TQuorvelCoreServices>();
        services->SetNotify(object.Get());
    }
    void TearDown() override {
        services->SetNotify(nullptr);
        object->RevokeActive();
        object.Reset();
        services.Reset();
        Pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetComTables();
        TUserSettings::Close();
        ConversationTest::TearDown();
    }

    // An event raised on a thread of its own, as a peer-server thread raises it.
    HRESULT FireFromWorker(std::int32_t group, std::int32_t event, const std::string& data) {
        HRESULT hr = E_UNEXPECTED;
        std::thread worker([&] { hr = services->FireEvent(group, event, TVariant(data)); });
        worker.join();
        return hr;
    }
    static void Pump() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    TComPtr<TQuorvelCoreObj> object;
    TComPtr<TQuorvelCoreServices> services;
};

// What a chat object heard, in order: "message <text>", "join <user>", ...
struct TChatRecorder {
    std::vector<std::string> heard;
    void Attach(TMessageChatUtils& chat) {
        chat.OnMessage = [this](TMessageChatUtils*, const std::string& t) {
            heard.push_back("message " + t);
        };
        chat.OnJoin = [this](TMessageChatUtils*, const std::string& u) { heard.push_back("join " + u); };
        chat.OnTyping = [this](TMessageChatUtils*, const std::string& u) { heard.push_back("typing " + u); };
        chat.OnNodeRemoved = [this](TMessageChatUtils*, const std::string& u) {
            heard.push_back("left " + u);
        };
        chat.OnUserBack = [this](TMessageChatUtils*, const std::string& u, bool f) {
            heard.push_back("back " + u + (f ? " 1" : " 0"));
        };
    }
};

} // namespace chattest
