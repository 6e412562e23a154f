#include <gtest/gtest.h>

#include "core/dispatcher.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

TEST(DispatcherTest, ValueThatIsNotUtf8BecomesThePlainJsonRejection) {
    Reply r = finish_outcome(Outcome::value(json{{"gameDir", std::string("/games/\xFF")}}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "\"JSON error: path contains invalid UTF-8 characters\"");
    Reply e = finish_outcome(Outcome::error(err::Busy{"x"}));
    EXPECT_EQ(e.payload, R"({"code":"BUSY","message":"x is already in progress"})");
}

}  // namespace
}  // namespace orvex
