#include <gtest/gtest.h>

#include "core/error.hpp"

namespace orvex {
namespace {

struct ErrorCase {
    AppError error;
    const char* code;
    const char* message;
};

TEST(AppErrorTest, EveryVariantHasItsCodeAndMessage) {
    const SystemError denied{13, "Permission denied"};
    const SystemError missing{2, "No such file or directory"};
    const std::vector<ErrorCase> cases = {
        {err::Io{missing}, "IO", "I/O error: No such file or directory"},
        {err::Http{"error sending request"}, "NETWORK", "network error: error sending request"},
        {err::Json{"expected value at line 1 column 1"}, "JSON", "invalid JSON: expected value at line 1 column 1"},
        {err::Api{403, "FORBIDDEN", "no access"}, "FORBIDDEN", "no access"},
        {err::SteamNotFound{}, "STEAM_NOT_FOUND", "Steam installation not found"},
        {err::Tf2NotFound{}, "TF2_NOT_FOUND", "Team Fortress 2 installation not found \u2014 set the path in Settings"},
        {err::InvalidTf2Path{"x is missing"}, "INVALID_TF2_PATH", "not a TF2 installation: x is missing"},
        {err::UnsafePath{"../x"}, "UNSAFE_PATH", "unsafe path rejected: ../x"},
        {err::Checksum{"maps/a.bsp"}, "CHECKSUM", "checksum mismatch for maps/a.bsp"},
        {err::DiskSpace{1024, 10}, "DISK_SPACE", "not enough disk space: 1024 bytes needed, 10 available"},
        {err::Cancelled{}, "CANCELLED", "operation cancelled"},
        {err::Busy{"a backup or restore"}, "BUSY", "a backup or restore is already in progress"},
        {err::NotFound{"hud"}, "NOT_FOUND", "not found: hud"},
        {err::InUse{"/tf/custom/a", denied}, "IN_USE",
         "/tf/custom/a is in use by another program \u2014 close TF2 and try again (Permission denied)"},
        {err::Fs{"cannot move", "/tf/a", missing}, "IO", "cannot move /tf/a: No such file or directory"},
        {err::AlreadyExists{"hud"}, "ALREADY_EXISTS", "already exists: hud"},
        {err::NotSignedIn{}, "NOT_SIGNED_IN", "not signed in"},
        {err::Keyring{"locked"}, "KEYRING", "secure storage error: locked"},
        {err::Zip{"bad crc"}, "ZIP", "zip error: bad crc"},
        {invalid_input(""), "INVALID", "invalid input: "},
        {err::Updater{"no update"}, "UPDATER", "updater: no update"},
        {err::Shell{"window gone"}, "SHELL", "window gone"},
        {err::Join{"cancelled"}, "TASK", "background task failed: cancelled"},
    };
    ASSERT_EQ(cases.size(), std::variant_size_v<AppError::Variant>);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.debug());
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.message(), c.message);
        // Exactly two members, "code" first.
        EXPECT_EQ(c.error.to_json().dump(),
                  nlohmann::ordered_json({{"code", c.code}, {"message", c.message}}).dump());
    }
}

TEST(AppErrorTest, ApiStatusStaysOutOfTheJsonForm) {
    AppError e = err::Api{429, "RATE_LIMITED", "slow down"};
    EXPECT_EQ(e.to_json().dump(), R"({"code":"RATE_LIMITED","message":"slow down"})");
}

TEST(AppErrorTest, DebugRenderingNamesVariantAndFields) {
    EXPECT_EQ(AppError(err::Cancelled{}).debug(), "Cancelled");
    EXPECT_EQ(AppError(err::DiskSpace{5, 1}).debug(), "DiskSpace { needed: 5, available: 1 }");
    EXPECT_EQ(AppError(err::Api{404, "NOT_FOUND", "gone"}).debug(),
              R"(Api { status: 404, code: "NOT_FOUND", message: "gone" })");
    EXPECT_EQ(AppError(err::Busy{"x"}).debug(), R"(Busy("x"))");
}

TEST(AppErrorTest, SourceIsExposedOnlyByWrappingVariants) {
    EXPECT_EQ(AppError(err::Fs{"cannot remove", "/a", {2, "gone"}}).source_text(), "gone");
    EXPECT_EQ(AppError(err::Keyring{"locked"}).source_text(), "locked");
    EXPECT_FALSE(AppError(err::Busy{"x"}).source_text().has_value());
    EXPECT_FALSE(AppError(invalid_input("x")).source_text().has_value());
}

}  // namespace
}  // namespace orvex
