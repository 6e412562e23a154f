// Requests the service holds for as long as it likes never keep other commands waiting.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "app/app.hpp"
#include "compose/command_table.hpp"
#include "core/unique_fd.hpp"
#include "support/service_fixture.hpp"
#include "support/settings_asker.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// A port that takes connections into its backlog and never answers them; closing
// it resets every one of them.
class SilentListener {
public:
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_.get(), 1024) != 0 || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(addr.sin_port);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
    int port_ = 0;
};

using test::SettingsAsker;

TEST(HeldRequestsTest, AHundredHeldReportsLeaveLocalCommandsAnswered) {
    SilentListener service;
    test::TestCoreOptions setup;
    setup.site_url = service.origin();
    test::TestCore core(std::move(setup));
    SettingsAsker settings(core);
    // Whatever the outcome, the held reports are let go before anything waits for them.
    struct CloseAtEnd {
        SilentListener& service;
        ~CloseAtEnd() { service.close(); }
    } close_at_end{service};
    const CommandTable table = build_command_table();

    constexpr int kHeld = 100;
    std::atomic<int> answered{0};
    for (int i = 0; i < kHeld; ++i)
        invoke_handler(core.app(), table, "report_client_error", {{"report", {{"message", "boom"}}}},
                       [&](Reply) { ++answered; });
    // Each held report has a thread of its own.
    EXPECT_TRUE(test::wait_until([&] { return core.app().tasks.thread_count() >= kHeld; }, 10s))
        << core.app().tasks.thread_count() << " threads";
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(settings.answers_soon()) << "get_settings waited behind the held reports";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answered, 0);  // still held

    // The service goes away: every held report fails at once and still replies.
    service.close();
    EXPECT_TRUE(test::wait_until([&] { return answered == kHeld; }, 30s)) << answered << " answered";
    EXPECT_TRUE(settings.answers_soon());
}

}  // namespace
}  // namespace orvex
