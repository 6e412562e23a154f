// The system opener's failures keep GIO's error domain and code beside the text.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "platform/opener.hpp"

namespace orvex {
namespace {

TEST(GioOpenerTest, AFailedHandOverKeepsGiosDomainAndCode) {
    auto opener = make_system_opener();
    // No handler is registered for a scheme of this test's own.
    auto opened = opener->open_url("orvex-test-unhandled:nothing");
    ASSERT_FALSE(opened);
    const OpenFailure& failure = opened.error();
    EXPECT_EQ(failure.domain, g_quark_to_string(G_IO_ERROR)) << failure.message;
    EXPECT_FALSE(failure.message.empty());

    const AppError reply = open_failure_reply(failure);
    EXPECT_EQ(reply.message(), invalid_input(failure.message).message()) << "the player reads the handler's text";
    EXPECT_EQ(reply.code(), invalid_input(failure.message).code());
}

}  // namespace
}  // namespace orvex
