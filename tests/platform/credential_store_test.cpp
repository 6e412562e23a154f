// The Secret Service store itself, in a private session bus with a keyring of
// its own: the test starts itself again inside one, so no real keyring (and no
// other test's entry) is ever touched.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <libsecret/secret.h>

#include "platform/credential_store.hpp"
#include "support/invoke_process.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

constexpr const char* kInside = "ORVEX_PRIVATE_KEYRING";

// Runs the named test of this program again inside a private keyring session; true when it passed.
void run_inside_private_keyring(const char* test_name) {
    if (!test::InvokeProcess::available()) GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    test::TempDir home;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test::InvokeProcess inner(home.path(), {std::string(kInside) + "=1", self, std::string("--gtest_filter=") + test_name},
                              "env");
    int code = inner.finish();
    std::string output;
    for (const auto& line : inner.text()) output += line + "\n";
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

void lock_every_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    ASSERT_TRUE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error)) << (error ? error->message : "");
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
}

TEST(SecretServiceStoreTest, StoresReplacesAndRemovesOneEntry) {
    if (!std::getenv(kInside)) return run_inside_private_keyring("SecretServiceStoreTest.StoresReplacesAndRemovesOneEntry");
    auto store = make_secret_service_store();
    const CredentialKey key{"tf.orvex.desktop", "session"};

    auto missing = store->load(key);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_FALSE(*missing);
    auto stored = store->store(key, R"({"origin":"https://a","cookie":"c=1"})");
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_TRUE(store->store(key, "caf\xC3\xA9"));
    EXPECT_EQ(*store->load(key), "caf\xC3\xA9");
    EXPECT_EQ(*store->load({key.service, "other"}), std::nullopt);
    EXPECT_EQ(*store->load({"tf.orvex.desktop.other", key.user}), std::nullopt);
    ASSERT_TRUE(store->remove(key));
    EXPECT_EQ(*store->load(key), std::nullopt);
    EXPECT_TRUE(store->remove(key));  // removing what is not there is no failure

    // A locked keyring is reported, never waited on with an unlock prompt.
    ASSERT_TRUE(store->store(key, "kept"));
    lock_every_collection();
    const std::string locked = "secure storage error: the keyring is locked; unlock it (for example by logging in again) and retry";
    auto load = store->load(key);
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().code(), "KEYRING");
    EXPECT_EQ(load.error().message(), locked);
    auto write = store->store(key, "new");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message(), locked);
    auto erase = store->remove(key);
    ASSERT_FALSE(erase);
    EXPECT_EQ(erase.error().message(), locked);
}

TEST(SecretServiceStoreTest, NoSecretServiceIsAKeyringError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A process of its own, whose bus address leads nowhere.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvex-test-bus", 1);
            auto loaded = make_secret_service_store()->load({"tf.orvex.desktop", "session"});
            if (loaded) std::exit(1);
            // The bus's own error travels beside the text: its GLib domain and code.
            const auto* keyring = loaded.error().as<err::Keyring>();
            std::fprintf(stderr, "%s domain=%s code=%d\n", loaded.error().to_json().dump().c_str(),
                         keyring ? keyring->domain.c_str() : "?", keyring ? keyring->code : 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        R"(\{"code":"KEYRING","message":"secure storage error: cannot reach the Secret Service \(is a keyring running\?\): .+"\} domain=[a-z-]+-quark code=-?[0-9]+)");
}

}  // namespace
}  // namespace orvex
