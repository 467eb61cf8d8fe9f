/*
 * One handler, set up in the constructor, answers each ping and shares the script queue and the
 * record of received texts with the other methods under one mutex.
 */
#include "tools/standin/qualityservice.h"

TStandinQuality::TStandinQuality(std::string path)
    : TStandinSoapService(std::move(path), kConnectionPointQosService) {
    On("ProcessPing", [this](TCall& call) {
        const std::string p1 = call.Text("P1");
        std::string answer = p1 == "Hello" ? "Hello" : "Unknown";
        {
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back(p1);
            // A script is used up whatever P1 was: after Script("x"), two "Hello" pings get "x",
            // then "Hello".
            if (!scripts_.empty()) {
                answer = scripts_.front();
                scripts_.pop_front();
            }
        }
        call.result = TSoapValue::Text(answer);
    });
}

void TStandinQuality::Script(const std::string& answer) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back(answer);
}

std::vector<std::string> TStandinQuality::Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}
