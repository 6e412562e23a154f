// The tray picture for a display scale, the tray menu as data, and what its items
// and the icon's clicks do.

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/gen/asset_pack.hpp"
#include "desktop/run.hpp"
#include "desktop/tray_icon.hpp"
#include "game/tray_menu.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

// The picture size moves in steps while the wanted size is 16 times the scale. At 1.75 the wanted
// size is 28, yet the picked picture is 32, and larger scales stay at 32. A missing, negative or
// NaN scale gets 16, so a bad reading from the desktop still yields a picture.
TEST(TrayIcon, SizeForScale) {
    const std::pair<std::optional<double>, unsigned> cases[] = {
        {std::nullopt, 16}, {1.0, 16}, {1.25, 20}, {1.5, 24}, {1.75, 32}, {2.0, 32},
        {3.0, 32},          {0.5, 16}, {-1.0, 16}, {NAN, 16}, {1e12, 32},
    };
    // The -99 only labels a failure: it is printed where the case has no scale.
    for (const auto& [scale, size] : cases) EXPECT_EQ(tray_icon_image_size(scale), size) << scale.value_or(-99);
    EXPECT_EQ(tray_icon_wanted_size(1.75), 28u);
    EXPECT_EQ(tray_icon_wanted_size(1.40625), 23u);  // 22.5 rounds away from zero
    // Products outside the unsigned range saturate instead of wrapping: 16 * -2.0 = -32 becomes 0,
    // and 16 * 1e12 becomes the largest 32-bit value.
    EXPECT_EQ(tray_icon_wanted_size(-2.0), 0u);
    EXPECT_EQ(tray_icon_wanted_size(1e12), 4294967295u);
}

TEST(TrayIcon, EmbeddedPicturesDecodeAndABrokenOneFallsBackToTheWindowIcon) {
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        // No fallback is passed, so a built-in picture that fails to decode gives an empty result
        // here instead of being hidden by the window icon.
        auto image = tray_icon_for_scale(scale, icon_assets(), std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size, tray_icon_image_size(scale));
    }
    // The fallback has to decode by itself, or the checks below could not tell a broken tray
    // picture from a broken fallback.
    auto window_icon = get_asset(icon_assets(), "/window-icon.png");
    ASSERT_TRUE(window_icon && png_decodes(*window_icon));

    // Scale 1.0 selects size 16, so the lookup finds this entry and fails on its bytes, not on a
    // missing name.
    assetgen::OwnedAssetTable broken(assetgen::pack_assets({{"/tray-16.png", "not a png"}}, 1));
    auto fallback = tray_icon_for_scale(1.0, broken.table(), window_icon);
    ASSERT_TRUE(fallback);
    // Size 0 marks a picture that came from the fallback, whose bytes are passed on unchanged.
    EXPECT_EQ(fallback->size, 0u);
    EXPECT_EQ(fallback->png, *window_icon);
    // Without a fallback that decodes, the result is empty; undecodable bytes are never returned.
    EXPECT_FALSE(tray_icon_for_scale(1.0, broken.table(), std::nullopt));
    EXPECT_FALSE(tray_icon_for_scale(1.0, broken.table(), std::string("also not a png")));
}

// Numbers each address and name by position, so an item's id shows which favorite it came from.
std::vector<FavoriteServer> favourites(int n) {
    std::vector<FavoriteServer> out;
    for (int i = 0; i < n; ++i) out.push_back({"10.0.0." + std::to_string(i) + ":27015", "Server " + std::to_string(i)});
    return out;
}

TEST(TrayMenuModel, ItemsInOrderWithTheQuickConnectSubmenu) {
    // The counts cover the empty list, a single entry and one more than the submenu holds.
    for (int n : {0, 1, 16}) {
        TrayMenu menu = build_tray_menu(favourites(n));
        ASSERT_EQ(menu.items.size(), 5u);
        EXPECT_EQ(menu.items[0].id, "open");
        EXPECT_EQ(menu.items[0].text, "Open Orvex Desktop");
        EXPECT_EQ(menu.items[1].kind, TrayMenuItem::Kind::Submenu);
        EXPECT_EQ(menu.items[1].text, "Quick connect");
        EXPECT_EQ(menu.items[2].id, "launch");
        EXPECT_EQ(menu.items[2].text, "Launch TF2");
        EXPECT_EQ(menu.items[3].kind, TrayMenuItem::Kind::Separator);
        EXPECT_EQ(menu.items[4].id, "quit");
        EXPECT_EQ(menu.items[4].text, "Quit");
        const auto& quick = menu.items[1].children;
        if (n == 0) {
            ASSERT_EQ(quick.size(), 1u);
            EXPECT_EQ(quick[0].id, "none");
            EXPECT_EQ(quick[0].text, "No favorites yet");
            EXPECT_FALSE(quick[0].enabled);
            continue;
        }
        ASSERT_EQ(quick.size(), std::min<std::size_t>(n, 15)) << n;
        EXPECT_EQ(quick.front().id, "connect:10.0.0.0:27015");
        EXPECT_EQ(quick.back().id, "connect:10.0.0." + std::to_string(quick.size() - 1) + ":27015");
        EXPECT_TRUE(quick.front().enabled);
    }
}

// Only an exactly empty name drops the dash: three spaces still count as a name. Underscores and
// markup characters pass through unescaped.
TEST(TrayMenuModel, LabelForms) {
    EXPECT_EQ(quick_connect_label({"1.2.3.4:27015", "Badwater 24/7"}), "Badwater 24/7 \u2014 1.2.3.4:27015");
    EXPECT_EQ(quick_connect_label({"1.2.3.4:27015", ""}), "1.2.3.4:27015");
    EXPECT_EQ(quick_connect_label({"1.2.3.4", "   "}), "    \u2014 1.2.3.4");
    EXPECT_EQ(quick_connect_label({"h", "_Mnemonic & <b>"}), "_Mnemonic & <b> \u2014 h");
}

// Counts window requests and keeps quit codes, so a test can see both that a call happened and
// that no other did.
class RecordingTrayHost final : public TrayHost {
public:
    void focus_main_window() override { ++focused; }
    void quit(int code) override { quits.push_back(code); }
    int focused = 0;
    std::vector<int> quits;
};

// One core and one host serve the whole sequence, so the expected counts build up from step to
// step.
TEST(TrayMenuEvents, EachItemDoesItsOneThing) {
    test::TestCore core;
    RecordingTrayHost host;
    on_tray_menu_event(core.app(), host, "open");
    EXPECT_EQ(host.focused, 1);
    on_tray_menu_event(core.app(), host, "quit");
    EXPECT_EQ(host.quits, std::vector<int>{0});
    // Ids match exactly, including case and trailing spaces, and "connect" without its colon is
    // not a connect item.
    for (const char* nothing : {"none", "", "connect", "Open", "quit "}) on_tray_menu_event(core.app(), host, nothing);
    EXPECT_EQ(host.focused, 1);
    EXPECT_EQ(host.quits.size(), 1u);
    EXPECT_TRUE(core.opener().opened().empty());

    on_tray_menu_event(core.app(), host, "connect:1.2.3.4:27015");
    EXPECT_EQ(core.opener().opened(), std::vector<std::string>{"steam://connect/1.2.3.4:27015"});

    // The prefix matches but the address is empty, so validation refuses it. The menu has no
    // caller to hand an error to, so the failure shows up in the log, and the opened list stays at
    // one entry.
    on_tray_menu_event(core.app(), host, "connect:");
    bool logged = false;
    for (const auto& line : core.log_lines())
        logged = logged || (line.find("[orvex_desktop_lib::tray][ERROR] tray connect failed: invalid input: invalid server address ") != std::string::npos);
    EXPECT_TRUE(logged) << testing::PrintToString(core.log_lines());

    // Launching runs as a task; wait for the URL it hands over.
    on_tray_menu_event(core.app(), host, "launch");
    // Polls for at most 600 * 50 ms = 30 seconds and stops as soon as the second URL arrives.
    for (int i = 0; i < 600 && core.opener().opened().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(core.opener().opened().size(), 2u);
    EXPECT_EQ(core.opener().opened()[1], "steam://rungameid/440");
}

TEST(TrayIconEvents, OnlyAReleasedLeftClickBringsTheWindowForward) {
    using E = TrayIconEvent;
    const std::pair<E, int> cases[] = {
        {{E::Kind::Click, E::Button::Left, true}, 1},    {{E::Kind::Click, E::Button::Left, false}, 0},
        {{E::Kind::Click, E::Button::Right, true}, 0},   {{E::Kind::Click, E::Button::Middle, true}, 0},
        {{E::Kind::DoubleClick, E::Button::Left, true}, 0}, {{E::Kind::Enter, E::Button::Left, true}, 0},
        {{E::Kind::Move, E::Button::Left, true}, 0},     {{E::Kind::Leave, E::Button::Left, true}, 0},
    };
    for (const auto& [event, focused] : cases) {
        // A fresh host per case starts the count at zero, so the expected number belongs to this
        // event alone.
        RecordingTrayHost host;
        on_tray_icon_event(host, event);
        EXPECT_EQ(host.focused, focused);
    }
}

}  // namespace
}  // namespace orvex
