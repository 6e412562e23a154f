#pragma once
// Asks get_settings from threads of its own, to see whether the core still answers
// while other work holds threads. An unanswered ask is kept, not waited for: the
// test first lets go of what holds it.

#include <chrono>
#include <future>
#include <vector>

#include "support/test_support.hpp"

namespace orvex::test {

class SettingsAsker {
public:
    explicit SettingsAsker(TestCore& core) : core_(core) {}
    // True when the answer came within the bound (a safety net for "at once", not a measurement).
    bool answers_soon() {
        asked_.push_back(std::async(std::launch::async, [this] { return core_.call("get_settings"); }));
        if (asked_.back().wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
        return asked_.back().get().ok;
    }

private:
    TestCore& core_;
    std::vector<std::future<Reply>> asked_;
};

}  // namespace orvex::test
