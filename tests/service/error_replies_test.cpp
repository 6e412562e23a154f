// Error replies of the service: the two body forms, the status fallback and
// the charset decoding.

#include <gtest/gtest.h>

#include "service/charset.hpp"
#include "service/error_replies.hpp"
#include "service/service_clients.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using test::FakeReply;

// Each row gives a status and a raw body, and the error must take code and message either from the
// body or, both together, from the status. The nested form needs both texts, while the flat form
// needs a code that is not empty and may lack the message. For example, 401 with only a nested
// code becomes HTTP_401 and "Unauthorized".
TEST(ErrorRepliesTest, BodyForms) {
    struct Case {
        std::uint16_t status;
        std::string body;
        const char* code;
        const char* message;
    };
    // Two rows fix which form wins: with both present the nested one is taken. The last two rows
    // are statuses without a reason phrase of their own, which get "Request failed".
    const Case cases[] = {
        {404, R"({"error":{"code":"PACK_NOT_FOUND","message":"No such pack"}})", "PACK_NOT_FOUND", "No such pack"},
        {409, R"({"error":{"code":"","message":""}})", "", ""},  // the nested form takes even empty texts
        {400, R"({"code":"BAD","extra":1})", "BAD", ""},
        {400, R"({"code":"BAD","message":"Bad thing"})", "BAD", "Bad thing"},
        {400, R"({"code":"","message":"x"})", "HTTP_400", "Bad Request"},  // an empty flat code does not count
        {403, R"({"error":{"code":"NESTED","message":"n"},"code":"FLAT","message":"f"})", "NESTED", "n"},
        {401, R"({"error":{"code":"NO_MESSAGE"}})", "HTTP_401", "Unauthorized"},
        {400, R"({"error":{"code":"A","message":"b"}} {"x":1})", "HTTP_400", "Bad Request"},
        {400, R"({"code":"A","message":"b"} trailing)", "HTTP_400", "Bad Request"},
        {400, R"({"code":"A","code":"B"})", "HTTP_400", "Bad Request"},  // a known key twice
        {400, R"({"code":"A","other":1,"other":2})", "A", ""},          // an unknown key twice is ignored
        {400, R"({"code":"A","message":null})", "HTTP_400", "Bad Request"},
        {502, "<html>Bad gateway</html>", "HTTP_502", "Bad Gateway"},
        // Nested past the readers' limit: unreadable, so the status speaks.
        {400, R"({"code":"A","message":"b","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         "HTTP_400", "Bad Request"},
        {500, "", "HTTP_500", "Internal Server Error"},
        {301, "", "HTTP_301", "Moved Permanently"},
        {413, "", "HTTP_413", "Payload Too Large"},
        {418, "", "HTTP_418", "I'm a teapot"},
        {599, "", "HTTP_599", "Request failed"},
        {306, "", "HTTP_306", "Request failed"},
    };
    for (const auto& c : cases) {
        AppError e = api_error_from_body(c.status, c.body);
        const auto* api = e.as<err::Api>();
        // An ASSERT, because the pointer is used right below and is null for another kind of
        // error.
        ASSERT_TRUE(api) << c.body;
        EXPECT_EQ(api->status, c.status);
        EXPECT_EQ(api->code, c.code) << c.body;
        EXPECT_EQ(api->message, c.message) << c.body;
    }
}

// A service's message goes into the log cut to 300 characters (not bytes), with "…"
// when it was longer, and as valid UTF-8 whatever its bytes.
TEST(ErrorRepliesTest, MessagesAreCutForTheLog) {
    // 301 characters of two bytes each, 602 bytes in all. The expected text keeps 300 characters,
    // which is substr(0, 600); a cut at 300 bytes would keep only 150 of them.
    std::string accents;
    for (int i = 0; i < 301; ++i) accents += "\xC3\xA9";
    struct Case {
        std::string message;
        std::string logged;
    };
    // The rows stand on both sides of the limit: 300 characters pass unchanged, and 301 become 300
    // with the ellipsis after them. The invalid byte FF is replaced by U+FFFD, written EF BF BD in
    // UTF-8.
    const Case cases[] = {
        {"short", "short"},
        {std::string(300, 'x'), std::string(300, 'x')},
        {std::string(301, 'x'), std::string(300, 'x') + "\u2026"},
        {accents, accents.substr(0, 600) + "\u2026"},
        {"bad \xFF end", "bad \xEF\xBF\xBD end"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_for_log(c.message), c.logged) << c.message.substr(0, 20);
        // The overload for an AppError must cut the message just as the overload for plain text
        // does.
        EXPECT_EQ(message_for_log(AppError(err::Api{400, "X", c.message})), c.logged) << c.message.substr(0, 20);
    }
}

// A byte order mark decides first, then a charset label that can be used, and UTF-8 is what
// remains. Bytes that do not fit the chosen charset become U+FFFD instead of making the decoding
// fail.
TEST(ErrorRepliesTest, CharsetLabelsAndDecoding) {
    struct Case {
        std::optional<std::string> content_type;
        std::string bytes;
        std::string text;
    };
    // Texts with zero bytes need an explicit length, or the string would end at the first zero.
    // The literal after the UTF-8 mark is split because a hex escape would otherwise swallow the
    // "c" of "caf". In the row marked FE FF, the units D83D DE00 are a surrogate pair and decode
    // to the single character U+1F600.
    const Case cases[] = {
        {"application/json; charset=ISO-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},  // windows-1252, as browsers read it
        {"text/plain;charset=\"  UTF-16LE \"", std::string("h\0i\0", 4), "hi"},
        {"text/plain; CHARSET=koi8-r", "\xC1", "\xD0\xB0"},
        {"text/plain; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"text/plain; charset=no-such-thing", "caf\xC3\xA9", "caf\xC3\xA9"},  // unknown: UTF-8
        {"text/plain; charset=latin1", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},     // the BOM wins
        {std::nullopt, std::string("\xFE\xFF\x00h\xD8\x3D\xDE\x00", 8), "h\xF0\x9F\x98\x80"},
        {std::nullopt, "bad \xFF end", "bad \xEF\xBF\xBD end"},
        {"text/plain; charset=latin1\x01", "\xE9", "\xEF\xBF\xBD"},  // an unusable header is ignored
        {"not a media type; charset=latin1", "\xE9", "\xEF\xBF\xBD"},
        {"text/plain; charset=iso-2022-kr", "anything", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.content_type.value_or("-");
}

TEST(ErrorRepliesTest, JudgesEveryStatusInOnePlace) {
    // The rows sit on the edges of the success range: 199 and 300 fail, 200 and 299 succeed. 304
    // is the one status outside that range that is not a failure, and 0, which is no HTTP status,
    // is one.
    const std::vector<std::pair<std::uint16_t, ReplyStatus>> rows = {
        {100, ReplyStatus::Failure}, {199, ReplyStatus::Failure},     {200, ReplyStatus::Success},
        {204, ReplyStatus::Success}, {206, ReplyStatus::Success},     {299, ReplyStatus::Success},
        {300, ReplyStatus::Failure}, {302, ReplyStatus::Failure},     {304, ReplyStatus::NotModified},
        {404, ReplyStatus::Failure}, {500, ReplyStatus::Failure},     {0, ReplyStatus::Failure},
    };
    for (const auto& [status, judged] : rows) EXPECT_EQ(judge_status(status), judged) << status;
}

TEST(ErrorRepliesTest, CheckResponseOverHttp) {
    test::FakeService service;
    service.on("GET", "/ok", FakeReply::text(204, ""));
    service.on("GET", "/not-modified", FakeReply::text(304, ""));
    // FF FE marks UTF-16 in little-endian order. The content type sent with it names no charset,
    // so the mark alone must lead to the right decoding.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character becomes two bytes, itself and a zero; "{" is sent as 7B 00.
    for (char c : std::string(R"({"code":"SLOW_DOWN","message":"Wait"})")) utf16 += std::string{c, '\0'};
    service.on("GET", "/utf16", FakeReply::text(429, utf16, "application/json"));
    service.on("GET", "/latin1", FakeReply::text(400, "{\"code\":\"E\",\"message\":\"caf\xE9\"}", "application/json; charset=iso-8859-1"));
    FakeReply cut = FakeReply::json(503, R"({"code":"NEVER_SEEN","message":"cut"})");
    // The reply ends 50 bytes short of what it announced. The JSON that did arrive is complete,
    // yet it must not be used, so the status gives the error.
    cut.missing_bytes = 50;
    service.on("GET", "/cut", cut);
    // The message alone fills the limit, so the JSON around it takes the body over. The code HUGE
    // must then not be seen.
    service.on("GET", "/huge", FakeReply::json(500, R"({"code":"HUGE","message":")" + std::string(kMaxErrorBodyBytes, 'x') + "\"}"));
    auto client = *build_api_client();

    // Sends a real request and hands the response over to check_response, which takes it by value
    // or by move, so nothing of it is used afterwards.
    auto check = [&](const char* path) {
        HttpRequest r;
        r.url = service.url(path);
        auto response = client->send(r);
        EXPECT_TRUE(response) << path;
        return check_response(std::move(*response));
    };
    EXPECT_TRUE(check("/ok"));
    EXPECT_TRUE(check("/not-modified"));
    // Returns a copy of the error, since the Result passed in is a temporary that is gone at the
    // end of the statement.
    auto api = [](const Result<HttpResponse>& r) { return *r.error().as<err::Api>(); };
    EXPECT_EQ(api(check("/utf16")).code, "SLOW_DOWN");
    EXPECT_EQ(api(check("/latin1")).message, "caf\xC3\xA9");
    EXPECT_EQ(api(check("/cut")).code, "HTTP_503");
    EXPECT_EQ(api(check("/huge")).code, "HTTP_500");
    // The JSON holds just these two keys; the numeric status kept in err::Api is not a key of its
    // own.
    EXPECT_EQ(check("/cut").error().to_json().dump(), R"({"code":"HTTP_503","message":"Service Unavailable"})");
}

}  // namespace
}  // namespace orvex
