// toggle_favorite through the dispatcher, and the window-close decision against the
// real settings lock.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/close_policy.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

// Runs toggle_favorite through the test core and compares three results: the reply, the settings
// file and the lists given to the shell. The fixture installs this recording shell, so a toggle
// that was saved shows up as one more entry in menus. The last test needs no core: it calls
// decide_close while a lock on the settings is free, held or waited for.
class RecordingShell final : public DesktopShell {
public:
    void focus_main_window() override {}
    void favorites_changed(const std::vector<FavoriteServer>& f) override { menus.push_back(f); }
    std::vector<std::vector<FavoriteServer>> menus;
};

class Favorites : public ::testing::Test {
protected:
    // The body runs after both members are built, so shell is already set although it is declared
    // last. The core and the test share the one object.
    Favorites() { core.app().platform.shell = shell; }
    // For toggles that should succeed; the tests of refused calls use core.call directly.
    json toggle(const std::string& address, const std::string& name) {
        auto reply = core.call("toggle_favorite", {{"address", address}, {"name", name}});
        EXPECT_TRUE(reply.ok) << reply.payload;
        return test::TestCore::payload(reply);
    }
    // Reads the file and not the settings in memory, so it shows what was really saved.
    json saved() {
        auto text = test::read_text(core.app().state->settings_path);
        return json::parse(text)["favorites"];
    }

    test::TestCore core;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

TEST_F(Favorites, AddsTrimmedAndRemovesByTheTrimmedAddress) {
    json after_add = toggle("  1.2.3.4:27015 \t", "Upward");
    EXPECT_EQ(after_add, json::parse(R"([{"address":"1.2.3.4:27015","name":"Upward"}])"));
    EXPECT_EQ(saved(), after_add);
    ASSERT_EQ(shell->menus.size(), 1u);
    EXPECT_EQ(shell->menus[0][0].address, "1.2.3.4:27015");

    toggle("Play.Example:27015", "");
    toggle("play.example:27015", "lower");  // letter case makes another server
    EXPECT_EQ(saved().size(), 3u);
    // The address is trimmed before it is looked up, so this removes the first server, and the
    // name given is ignored.
    EXPECT_EQ(toggle(" 1.2.3.4:27015", "ignored"), json::parse(
        R"([{"address":"Play.Example:27015","name":""},{"address":"play.example:27015","name":"lower"}])"));
    // Four toggles give four lists: a removal is reported as well as an addition.
    EXPECT_EQ(shell->menus.size(), 4u);
}

TEST_F(Favorites, NamesAreCutToEightyCharactersAndKeptUntrimmed) {
    // Each of these characters takes four bytes in UTF-8 and two units in UTF-16. All 80 must
    // survive, so the limit counts characters and not bytes or units.
    const std::string astral = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "\U0001F525";
        return s;
    }();
    const std::pair<std::string, std::string> cases[] = {
        {std::string(100, 'n'), std::string(80, 'n')},
        {astral, astral},
        {astral + "x", astral},
        {"  spaced  ", "  spaced  "},
        {"", ""},
    };
    // Each case gets its own port, because toggling the same address again would remove it.
    int port = 1;
    for (const auto& [given, stored] : cases) {
        const std::string address = "10.0.0.1:" + std::to_string(port++);
        json list = toggle(address, given);
        EXPECT_EQ(list.back()["name"], stored) << given;
    }
    EXPECT_EQ(saved().size(), std::size(cases));
}

TEST_F(Favorites, SixteenAreKept) {
    json list;
    for (int i = 0; i < 16; ++i) list = toggle("10.0.0.1:" + std::to_string(27000 + i), "s");
    EXPECT_EQ(list.size(), 16u);
    EXPECT_EQ(saved().size(), 16u);
}

TEST_F(Favorites, AnInvalidAddressChangesNothing) {
    toggle("1.2.3.4", "keep");
    const std::string before = test::read_text(core.app().state->settings_path);
    // In turn: nothing, only spaces, a port above 65535, and a space inside the host.
    for (const char* bad : {"", "   ", "host:99999", "bad host:1"}) {
        auto reply = core.call("toggle_favorite", {{"address", bad}, {"name", "x"}});
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(test::TestCore::payload(reply)["code"], "INVALID") << bad;
    }
    EXPECT_EQ(test::read_text(core.app().state->settings_path), before);
    EXPECT_FALSE(core.call("toggle_favorite", {{"address", "1.2.3.4"}}).ok);  // name is required
}

TEST_F(Favorites, AFailedSaveKeepsTheChangeInMemoryAndLeavesTheTrayAlone) {
    // A folder where the file should be: the save cannot replace it.
    std::filesystem::create_directories(core.app().state->settings_path);
    auto reply = core.call("toggle_favorite", {{"address", "1.2.3.4"}, {"name", "x"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(shell->menus.empty());
    // The reply was a failure, yet the settings in memory hold the new server, while the shell was
    // told nothing.
    auto settings = test::TestCore::payload(core.call("get_settings"));
    EXPECT_EQ(settings["favorites"].size(), 1u);
}

TEST(CloseDecision, HidesWhileTheSettingsAreBeingWritten) {
    // With closeToTray off the free lock gives Close, so a Hide in the steps below can only come
    // from the lock.
    for (bool close_to_tray : {true, false}) {
        Settings s;
        s.closeToTray = close_to_tray;
        RwLocked<Settings> settings(s);
        EXPECT_EQ(decide_close(settings), close_to_tray ? CloseAction::Hide : CloseAction::Close);

        // A writer holding the lock.
        {
            // The block ends this lock before the reader below asks for its own, which would
            // otherwise wait forever.
            auto writer = settings.write();
            EXPECT_EQ(decide_close(settings), CloseAction::Hide);
        }
        // A writer waiting behind a reader.
        std::optional<RwLocked<Settings>::ReadGuard> reader(settings.read());
        std::atomic<bool> wrote{false};
        // This thread blocks until the reader lets go. Once it is queued try_read fails, which is
        // how the loop below knows it is waiting.
        std::thread writer([&] {
            auto w = settings.write();
            wrote = true;
        });
        while (settings.try_read()) std::this_thread::yield();  // until the writer waits
        EXPECT_EQ(decide_close(settings), CloseAction::Hide);
        // The reader has to go before the join, or the writer would never get the lock and the
        // join would never return.
        reader.reset();
        writer.join();
        EXPECT_TRUE(wrote);
        EXPECT_EQ(decide_close(settings), close_to_tray ? CloseAction::Hide : CloseAction::Close);
    }
}

}  // namespace
}  // namespace orvex
