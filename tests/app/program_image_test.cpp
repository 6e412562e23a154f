// Replacing the program's own file: atomically, executable, flushed, and never a
// half-written or lost program when the folder refuses.

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

#include "app/release_component.hpp"
#include "app/updater.hpp"
#include "platform/program_image.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test::FakeProgramImage;
using test::FaultFileSystem;
using test::FsCall;
using test::FsOp;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sorted because directory iteration has no fixed order. Hidden files are listed too, so a
// leftover temporary file shows up whatever its name.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A program file in its own folder, with an image that points at it through APPIMAGE. Members are
// initialised in declaration order, and each needs the ones before it: exe lies in dir, and image
// takes both exe and fs. The image works through fs, so a test can read its recorded calls or make
// them fail.
struct Installed {
    test::TempDir dir;
    std::filesystem::path exe = dir / "orvex-desktop";
    std::shared_ptr<FaultFileSystem> fs = std::make_shared<FaultFileSystem>();
    std::shared_ptr<ProgramImage> image =
        make_system_program_image(fixed_environment({{"APPIMAGE", exe.string()}}), fs);

    Installed() {
        test::write_file(exe, "old build");
        std::filesystem::permissions(exe, std::filesystem::perms(0755));
    }
};

TEST(ProgramImageTest, LocationIsTheAppImageElseThisExecutable) {
    auto appimage = make_system_program_image(fixed_environment({{"APPIMAGE", "/opt/Orvex.AppImage"}}), make_system_file_system());
    EXPECT_EQ(appimage->location().value(), "/opt/Orvex.AppImage");
    // A relative APPIMAGE is an error, not a reason to fall back to this executable.
    auto relative = make_system_program_image(fixed_environment({{"APPIMAGE", "Orvex.AppImage"}}), make_system_file_system());
    EXPECT_FALSE(relative->location());
    auto plain = make_system_program_image(fixed_environment({}), make_system_file_system());
    EXPECT_EQ(plain->location().value(), std::filesystem::read_symlink("/proc/self/exe"));
}

TEST(ProgramImageTest, ReplacesTheFileAtomicallyAsAnExecutable) {
    Installed p;
    // The inode is read before the update. The old file still exists while the new one is written
    // beside it, so the two cannot share a number.
    struct stat before {};
    ASSERT_EQ(::stat(p.exe.c_str(), &before), 0);
    const std::string update = "#!/bin/sh\necho new build\n";
    auto replaced = p.image->replace(p.exe, as_bytes(update));
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(test::read_text(p.exe), update);
    struct stat after {};
    ASSERT_EQ(::stat(p.exe.c_str(), &after), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so a stray special bit would fail here too.
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(names_in(p.dir.path()), (std::vector<std::string>{"orvex-desktop"}));

    // The new file was flushed before the rename, and the folder after it.
    auto calls = p.fs->calls();
    // Gives the position of the first call of a kind, or calls.size() when there is none. A
    // missing flush would thus come after the rename and fail the comparison.
    auto index_of = [&](FsOp op) {
        return std::find_if(calls.begin(), calls.end(), [&](const FsCall& c) { return c.op == op; }) - calls.begin();
    };
    EXPECT_LT(index_of(FsOp::Fsync), index_of(FsOp::Rename));
    // The rename is a change to the folder, which a power loss can undo until the folder itself is
    // flushed, so a flush has to be the last call.
    EXPECT_EQ(calls.back().op, FsOp::Fsync);
}

TEST(ProgramImageTest, AFolderThatRefusesLeavesTheProgramUntouched) {
    struct Case {
        const char* name;
        FsOp op;
        int error;
        const char* message_part;
    };
    for (const Case& c : {
             Case{"cannot create", FsOp::Open, EACCES, "cannot write the update beside"},
             Case{"read-only volume", FsOp::Open, EROFS, "cannot write the update beside"},
             Case{"cannot flush", FsOp::Fsync, EIO, "cannot flush the update to disk"},
             Case{"cannot rename", FsOp::Rename, EACCES, "cannot replace"},
         }) {
        SCOPED_TRACE(c.name);
        Installed p;
        // Runs ahead of each file system call: an errno makes that call fail, nullopt lets it
        // through. The fault hits every call of the chosen kind.
        p.fs->before = [&](const FsCall& call) -> std::optional<int> {
            if (call.op == c.op) return c.error;
            return std::nullopt;
        };
        auto replaced = p.image->replace(p.exe, as_bytes("new build"));
        ASSERT_FALSE(replaced);
        EXPECT_NE(replaced.error().find(c.message_part), std::string::npos) << replaced.error();
        // The system's own text must be in the message as well, since the two Open cases share
        // their first words and differ just in this reason.
        EXPECT_NE(replaced.error().find(SystemError::from_errno(c.error).text), std::string::npos) << replaced.error();
        EXPECT_EQ(test::read_text(p.exe), "old build");
        EXPECT_EQ(names_in(p.dir.path()), (std::vector<std::string>{"orvex-desktop"})) << "no temporary file left";
    }
}

// The link points at the real program, so following it would overwrite p.exe. The checks after the
// loop show that neither the link nor its target changed, and a missing target is refused instead
// of created.
TEST(ProgramImageTest, OnlyARegularFileIsReplaced) {
    Installed p;
    std::filesystem::create_directory(p.dir / "folder");
    std::filesystem::create_symlink(p.exe, p.dir / "link");
    for (const auto& target : {p.dir / "folder", p.dir / "link", p.dir / "missing"}) {
        auto replaced = p.image->replace(target, as_bytes("new"));
        EXPECT_FALSE(replaced) << target;
    }
    EXPECT_EQ(test::read_text(p.exe), "old build");
    EXPECT_TRUE(std::filesystem::is_symlink(p.dir / "link"));
}

// install_update over an unwritable folder: phase "error", an UPDATER reply, the
// update discarded and the running program's file as it was.
TEST(ProgramImageTest, InstallIntoAnUnwritableFolderFailsCleanly) {
    Installed p;
    test::TestCoreOptions options;
    // The ready update is planted by hand below and carries no signature, so this need not be a
    // usable key.
    options.configure = [](AppConfiguration& c) { c.update_public_key = "k"; };
    test::TestCore core(std::move(options));
    auto client = build_update_client();
    ASSERT_TRUE(client);
    // Puts the image with the injected faults behind install_update.
    core.app().update_component = make_release_component(*client, p.image);
    p.fs->before = [&](const FsCall& call) -> std::optional<int> {
        // Fails just the opens directly inside the program's folder. EACCES is what gives
        // "Permission denied" in the expected message.
        if (call.op == FsOp::Open && call.path.parent_path() == p.dir.path()) return EACCES;
        return std::nullopt;
    };
    {
        // The lock ends with this block, so the commands called below can take the mutex
        // themselves.
        std::lock_guard l(core.app().updater.ready_mutex);
        core.app().updater.ready_update = ReadyUpdate{"0.1.2", {'n', 'e', 'w'}};
    }
    // The phase has to agree with the bytes planted above: both say that 0.1.2 is ready.
    set_update_phase(core.app(), update_phase::Ready{"0.1.2", std::nullopt});

    auto reply = core.call("install_update");
    EXPECT_FALSE(reply.ok);
    // One text is expected in three places: the reply puts "updater: " before it, the status
    // carries it bare, and the log line puts its own words in front.
    const std::string message = "cannot write the update beside " + p.exe.string() + ": Permission denied";
    EXPECT_EQ(test::TestCore::payload(reply), json({{"code", "UPDATER"}, {"message", "updater: " + message}}));
    auto status = test::TestCore::payload(core.call("update_status"));
    EXPECT_EQ(status["phase"], "error");
    EXPECT_EQ(status["message"], message);
    {
        std::lock_guard l(core.app().updater.ready_mutex);
        EXPECT_FALSE(core.app().updater.ready_update) << "discarded: the next check downloads it again";
    }
    EXPECT_EQ(test::read_text(p.exe), "old build");
    EXPECT_EQ(names_in(p.dir.path()), (std::vector<std::string>{"orvex-desktop"}));
    auto log = core.log_lines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.find("[WARN] update install failed: " + message) != std::string::npos;
    }));
}

}  // namespace
}  // namespace orvex
