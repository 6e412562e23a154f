/*
 * Pins where a content pack lives on disk and how an update that was cut short is undone.
 * pack_paths derives four folders from an install and a pack key; installed_pack_dir then picks
 * the live one, and recover_interrupted_update moves the old folder back to the enabled place when
 * no live folder exists. The recovery tests build real folders in a fresh fixture for each case,
 * and inject failures through the fake file system's hook.
 */
#include <gtest/gtest.h>

#include "content/pack_paths.hpp"
#include "content_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::FsCall;
using test::FsOp;

// Fills the install by position, with no search for a real game, so the paths expected below
// follow from the given root alone.
Tf2Install install_at(const fs::path& game) {
    return Tf2Install{game, game / "tf", game / "tf/custom", std::nullopt, "manual"};
}

TEST(PackPathsTest, TheFourFolders) {
    const PackPaths p = pack_paths(install_at("/g"), "maps");
    EXPECT_EQ(p.enabled, fs::path("/g/tf/custom/orvex-maps"));
    EXPECT_EQ(p.disabled, fs::path("/g/tf/custom_disabled/orvex-maps"));
    EXPECT_EQ(p.staging, fs::path("/g/tf/orvex_staging/packs/maps"));
    EXPECT_EQ(p.old, fs::path("/g/tf/orvex_staging/packs/maps.old"));
}

TEST(PackPathsTest, InstalledFolderIsEnabledFirstAndNeverFollowsALink) {
    test::TempDir dir;
    const PackPaths p = pack_paths(install_at(dir.path()), "maps");
    // Looks at the disk again on each call, so the same lambda can be asked after every change to
    // the folders.
    auto pick = [&] {
        InstalledPackDir d = installed_pack_dir(p);
        return std::pair(d.dir, d.disabled);
    };
    EXPECT_EQ(pick(), std::pair(p.enabled, false));  // neither: where an install goes
    fs::create_directories(p.disabled);
    EXPECT_EQ(pick(), std::pair(p.disabled, true));
    fs::create_directories(p.enabled);
    EXPECT_EQ(pick(), std::pair(p.enabled, false));  // both
    // This remove works because the enabled folder is still empty. The disabled folder stays, so
    // the last check shows that even a dangling link at the enabled place wins over a real
    // disabled folder.
    fs::remove(p.enabled);
    // A dangling link still occupies the place.
    fs::create_directory_symlink(dir / "nowhere", p.enabled);
    EXPECT_EQ(pick(), std::pair(p.enabled, false));
}

// The first four fields describe the disk before recovery; moved is whether the old folder should
// end up at the enabled place.
struct RecoveryCase {
    bool enabled, disabled, old, custom_folder;
    bool moved;
};

TEST(RecoveryTest, MovesThePreviousVersionBackOnlyWhenNoLiveFolderExists) {
    const std::vector<RecoveryCase> cases = {
        {false, false, true, true, true},
        {false, false, true, false, true},  // the custom folder is created first
        {true, false, true, true, false},
        {false, true, true, true, false},  // even a disabled pack keeps its old folder
        {false, false, false, true, false},
    };
    for (const RecoveryCase& c : cases) {
        test::ContentCore core;
        const PackPaths p = pack_paths(install_at(core.game), "maps");
        // Has to come before the folders are made, as creating the enabled folder would bring its
        // parent back.
        if (!c.custom_folder) fs::remove_all(core.custom);
        if (c.enabled) fs::create_directories(p.enabled);
        if (c.disabled) fs::create_directories(p.disabled);
        if (c.old) test::write_file(p.old / "maps/a.bsp", "previous");
        // Having nothing to recover is a success too, as in the last row.
        ASSERT_TRUE(recover_interrupted_update(core.core.app(), p));
        EXPECT_EQ(fs::exists(p.enabled / "maps/a.bsp"), c.moved);
        // The old folder remains only if it was there and was not moved: in the third row it stays
        // beside the enabled one.
        EXPECT_EQ(fs::exists(p.old), c.old && !c.moved);
        EXPECT_EQ(core.log_lines_with("recovering " + p.enabled.string() + " from an interrupted update").size(),
                  c.moved ? 1u : 0u);
    }
}

TEST(RecoveryTest, FailuresLeaveTheOldFolderWhereItIs) {
    for (FsOp op : {FsOp::Mkdir, FsOp::RenameNoReplace}) {
        test::ContentCore core;
        const PackPaths p = pack_paths(install_at(core.game), "maps");
        // Without this the custom folder would already be there, and the Mkdir round would have no
        // call to fail.
        fs::remove_all(core.custom);
        test::write_file(p.old / "a", "previous");
        // An errno returned from the hook makes that call fail with it; nullopt lets the call go
        // ahead.
        core.core.fs().before = [&](const FsCall& call) -> std::optional<int> {
            return call.op == op ? std::optional<int>(EROFS) : std::nullopt;
        };
        auto r = recover_interrupted_update(core.core.app(), p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), "IO");
        // Only the move names the old folder in its message; the Mkdir round fails before the move
        // is reached.
        if (op == FsOp::RenameNoReplace) {
            EXPECT_TRUE(r.error().message().starts_with("cannot move " + p.old.string()));
        }
        EXPECT_TRUE(fs::exists(p.old / "a"));
    }
}

}  // namespace
}  // namespace orvex
