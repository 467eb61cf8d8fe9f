#include "network/passiveconversation.h"

#include "common/base/debuglog.h"
#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/connectionpointif.h"
#include "network/conversationhandler.h"
#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// A request that cannot be read is logged with at most this much of it.
constexpr std::size_t kLoggedDataMax = 256;

// Quick answers in a row beyond this no longer lengthen the pause (it has reached its longest).
constexpr int kQuickAnswersCounted = 32;

// A pause between half and all of pauseMs: receivers that paused together spread out, so a
// request that reaches the relay meanwhile is fetched by whichever polls first.
std::int64_t Spread(std::int64_t pauseMs) {
    std::uint32_t random = 0;
    platform::RandomBytes(&random, sizeof random);
    const std::int64_t half = pauseMs / 2;
    return pauseMs - half + static_cast<std::int64_t>(random % static_cast<std::uint32_t>(half + 1));
}

} // namespace

std::string RelaySessionId() {
    static const std::string id = platform::NewGuidText();
    return id;
}

// ---------------------------------------------------------------------------------------------
// TPassiveConversation

TPassiveConversation::TPassiveConversation(TPassiveReceivers& owner, int threadNo)
    : owner_(owner), threadNo_(threadNo) {}

TPassiveConversation::~TPassiveConversation() {
    Terminate();
    Join();
}

void TPassiveConversation::Start() {
    thread_ = std::thread([this] {
        Execute();
        PassiveThreadTerminated();
        owner_.ReceiverFinished();
    });
}

void TPassiveConversation::Terminate() {
    terminated_.store(true);
    owner_.WakePauses();
}

void TPassiveConversation::Join() {
    if (thread_.joinable() && !IsCurrentThread())
        thread_.join();
}

void TPassiveConversation::Execute() {
    try {
        std::string reply;
        std::string stpId;
        std::int32_t code = 0;
        const std::string ownId = TTransportSettings::GetUserId();
        const auto bind = [this](const std::string& url) {
            if (owner_.ClientFactory)
                return owner_.ClientFactory(url);
            // A long poll ends as soon as this receiver is told to: log-off and exit do not wait
            // for the relay's answer.
            std::unique_ptr<TSoapClient> soap = CreateSoapClient(owner_.Timings.ClientTimeoutMs);
            soap->SetAbort([this] { return terminated_.load() || owner_.ShuttingDown(); });
            return BindConnectionPointServerApc(false, url, std::move(soap));
        };
        const std::unique_ptr<IConnectionPointServerApc> client = bind(TTransportSettings::GetApcUrl());
        std::unique_ptr<IConnectionPointServerApc> redirectClient;
        std::int64_t redirectReceived = 0;

        for (;;) {
            const std::int64_t start = owner_.Now();
            if (!terminated_.load())
                restart_.store(false);
            std::string requestData;
            bool brought = false;
            try {
                std::string requestId;
                TApcErr err = TApcErr::errorApcOk;
                bool answered = false;
                if (redirectClient) {
                    answered = redirectClient->ProcessApc(std::to_string(threadNo_), RelaySessionId(), ownId,
                                                          stpId, reply, code, requestId, requestData, err);
                    // The redirect holds for its time, counted from when it was received.
                    if (owner_.Now() - redirectReceived > owner_.Timings.RedirectHoldMs)
                        redirectClient.reset();
                } else {
                    answered = client->ProcessApc(std::to_string(threadNo_), RelaySessionId(), ownId, stpId,
                                                  reply, code, requestId, requestData, err);
                }
                if (answered) {
                    if (requestId.empty()) {
                        // Nothing to answer: no reply goes back with an empty stpId.
                        reply.clear();
                        code = 0;
                    } else {
                        brought = true;
                        ProcessCommand(requestData, code, requestId, reply);
                    }
                    stpId = requestId;
                } else {
                    stpId.clear();
                    reply.clear();
                    const std::int32_t value = static_cast<std::int32_t>(err);
                    const std::string text = ConnectionPointErrorText(value, "CP");
                    if (value == kRelayRefresh) {
                        if (!requestData.empty() && IsRedirectHost(requestData)) {
                            redirectClient = bind(RedirectUrl(requestData, kApcPath));
                            redirectReceived = owner_.Now();
                            WriteLog("Apc Redirect to " + requestData);
                        } else if (requestData.empty()) {
                            const std::int64_t took = owner_.Now() - start;
                            if (took < owner_.Timings.QuickRefreshMs)
                                WriteLog(text + " Apc Timeout Period : " + std::to_string(took / 1000));
                        } else {
                            WriteLog(text + " " + requestData);
                        }
                    } else {
                        WriteLog(text + " " + requestData);
                    }
                }
            } catch (const std::exception& e) {
                stpId.clear();
                reply.clear();
                code = 0;
                LogException("TPassiveConversation.Execute inner",
                             std::string(e.what()) + " ThreadNo : " + std::to_string(threadNo_) +
                                 " Timeout Period : " + std::to_string((owner_.Now() - start) / 1000));
            }
            // Not after a request: its reply goes back with the next call, which its sender awaits.
            const std::int64_t pause = NextPause(brought, owner_.Now() - start);
            if (pause > 0)
                owner_.WaitBeforePoll(*this, Spread(pause));
            if (owner_.PassiveStopping()) {
                restart_.store(true);
                return;
            }
            if (terminated_.load())
                return;
        }
    } catch (const std::exception& e) {
        LogException("TPassiveConversation.Execute", e);
    }
}

std::int64_t TPassiveConversation::NextPause(bool brought, std::int64_t tookMs) {
    const TRelayTimings& timings = owner_.Timings;
    // A request, or a poll the relay held as long as the longest pause: the relay paces the loop.
    if (brought || tookMs >= timings.BackoffMaxMs) {
        quickAnswers_ = 0;
        return 0;
    }
    if (quickAnswers_ < kQuickAnswersCounted)
        ++quickAnswers_;
    // The first quick answer is followed at once (a relay that restarted, a redirect to follow).
    if (quickAnswers_ == 1)
        return 0;
    std::int64_t pause = timings.BackoffFirstMs;
    for (int i = 2; i < quickAnswers_ && pause < timings.BackoffMaxMs; ++i)
        pause *= 2;
    return std::min(pause, timings.BackoffMaxMs);
}

void TPassiveConversation::PassiveThreadTerminated() {
    // No restart while the program ends (the stop flag makes the others set their flags).
    if (owner_.PassiveThreadEnded() && restart_.load() && !owner_.ShuttingDown() && owner_.OnRestart)
        owner_.OnRestart();
}

void TPassiveConversation::ProcessCommand(const std::string& data, std::int32_t& code,
                                          const std::string& requestId, std::string& reply) {
    code = 200;
    if (requestId.empty())
        return;
    if (!owner_.OnRequest) {
        const std::string ownId = TTransportSettings::GetUserId();
        const TPeerCommandHandler handler = [this](const std::string& conversationId,
                                                   const std::string& command, const std::string& message,
                                                   const std::string& requester, std::string& response) {
            return owner_.OnHandleCommand &&
                   owner_.OnHandleCommand(CurrentThreadHandle(), conversationId, command, message,
                                          owner_.ExternalAddress, TTransportSettings::GetPingUrl(), 80,
                                          requester, response);
        };
        const TPeerLogEvent logMessage = [&](const std::string& command, const std::string& sender,
                                             const std::string& text) {
            if (owner_.OnLogMessage)
                owner_.OnLogMessage(command, sender, ownId, "PASSIVE", text);
        };
        const TPeerLogEvent logReply = [&](const std::string& command, const std::string& sender,
                                           const std::string& text) {
            if (owner_.OnLogReply)
                owner_.OnLogReply(command, TTransportSettings::GetPingUrl(), sender, "REPLY", text);
        };
        // Traces, logs and raises as a receiver does.
        const TRelayReply relayed = ServeRelayRequest(data, handler, logMessage, logReply);
        code = relayed.Code;
        reply = relayed.Reply;
        return;
    }

    // A handler of the caller's own: it gets the page type and the envelope as they came.
    TraceLog("TPassiveConversation.ProcessCommand in");
    try {
        std::string pageType;
        if (!data.empty()) {
            IXmlRecordPtr envelope;
            try {
                envelope = TXmlDatabase::Create(data);
            } catch (const std::exception&) {
                WriteLog("TPassiveConversation.ProcessCommand: Problem loading Message Data to the DOM : " +
                         data.substr(0, kLoggedDataMax));
                throw;
            }
            pageType = envelope->GetString("/Envelope/Body/pagetype");
        }
        TPeerPost post;
        post.pageType = pageType;
        post.body = data;
        post.remoteAddress = TTransportSettings::GetPingUrl();
        post.localAddress = owner_.ExternalAddress;
        post.remotePort = 80;
        post.relayed = true;
        const TPeerReply answer = owner_.OnRequest(post);
        code = answer.status;
        reply = XmlEscape(answer.body);
        TraceLog("TPassiveConversation.ProcessCommand out");
    } catch (const std::exception& e) {
        // The sender gets a fault, not a dropped request that he would wait for and send again.
        LogException("TPassiveConversation.ProcessCommand", e);
        code = 200;
        reply = XmlEscape(BuildFailureEnvelope(data));
    }
}

// ---------------------------------------------------------------------------------------------
// TPassiveReceivers

TPassiveReceivers::TPassiveReceivers() = default;

TPassiveReceivers::~TPassiveReceivers() {
    Stop();
}

void TPassiveReceivers::SetClock(TClock clock) {
    clock_ = std::move(clock);
}

std::int64_t TPassiveReceivers::Now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TPassiveReceivers::JoinAll(std::vector<std::unique_ptr<TPassiveConversation>>& list) {
    // All are told first, so their polls end together rather than one after another.
    for (auto& thread : list) {
        if (!thread->IsCurrentThread())
            thread->Terminate();
    }
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->IsCurrentThread())
            leftovers_.push_back(std::move(*it));
        else
            (*it)->Join();
        it = list.erase(it);
    }
}

void TPassiveReceivers::Start(int count) {
    std::lock_guard<std::mutex> threads(threadsLock_);
    // A new run replaces an ended one; a receiver still running is told to end and joined.
    std::vector<std::unique_ptr<TPassiveConversation>> old;
    old.swap(threads_);
    std::vector<std::unique_ptr<TPassiveConversation>> leftovers;
    leftovers.swap(leftovers_);
    JoinAll(old);
    JoinAll(leftovers);
    {
        std::lock_guard<std::mutex> guard(lock_);
        endedReceivers_ = 0;
        finishedReceivers_ = 0;
        passiveStopping_ = false;
        runCount_ = count;
    }
    shuttingDown_.store(false);
    for (int i = 0; i < count; ++i)
        threads_.push_back(std::make_unique<TPassiveConversation>(*this, i));
    for (auto& thread : threads_)
        thread->Start();
}

void TPassiveReceivers::Terminate() {
    std::lock_guard<std::mutex> threads(threadsLock_);
    for (auto& thread : threads_) {
        thread->SetRestart(true);
        thread->Terminate();
    }
}

void TPassiveReceivers::Stop() {
    shuttingDown_.store(true);
    std::lock_guard<std::mutex> threads(threadsLock_);
    JoinAll(threads_);
    JoinAll(leftovers_);
}

bool TPassiveReceivers::WaitEnded(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return endedCv_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [this] { return finishedReceivers_ >= runCount_; });
}

void TPassiveReceivers::WaitBeforePoll(const TPassiveConversation& receiver, std::int64_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    pauseCv_.wait_for(guard, std::chrono::milliseconds(ms),
                      [&] { return passiveStopping_ || shuttingDown_.load() || receiver.Terminated(); });
}

void TPassiveReceivers::WakePauses() {
    // Taken once so that a pause that has just looked at the flags is waiting when told.
    { std::lock_guard<std::mutex> guard(lock_); }
    pauseCv_.notify_all();
}

void TPassiveReceivers::ReceiverFinished() {
    std::lock_guard<std::mutex> guard(lock_);
    ++finishedReceivers_;
    endedCv_.notify_all();
}

bool TPassiveReceivers::PassiveThreadEnded() {
    std::lock_guard<std::mutex> guard(lock_);
    passiveStopping_ = true;
    const bool last = endedReceivers_ >= runCount_ - 1;
    ++endedReceivers_;
    pauseCv_.notify_all(); // the others end now rather than after their pause
    return last;
}

bool TPassiveReceivers::PassiveStopping() const {
    std::lock_guard<std::mutex> guard(lock_);
    return passiveStopping_;
}

int TPassiveReceivers::EndedReceivers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return endedReceivers_;
}

int TPassiveReceivers::Count() const {
    std::lock_guard<std::mutex> threads(threadsLock_);
    return static_cast<int>(threads_.size());
}
