/*
 * Finds the running program's file, swaps it for new bytes and starts a program file in the same
 * process. The swap writes a hidden file beside the target, flushes it and renames it over the
 * target, so the target's name holds either the old program or the complete new one. A failure
 * once the hidden file exists tries to remove it and leaves the target alone. Restarting reuses
 * the arguments the kernel kept and returns only when it failed.
 */
#include "platform/program_image.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvex {

namespace {

std::string errno_text(int e) { return SystemError::from_errno(e).text; }

// The arguments this process was started with, as the kernel keeps them.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // A NUL ends each argument, so an empty one between two others is kept as an empty string. An
    // unreadable file yields no arguments.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

class SystemProgramImage final : public ProgramImage {
public:
    SystemProgramImage(EnvLookup env, std::shared_ptr<FileSystem> fs) : env_(std::move(env)), fs_(std::move(fs)) {}

    std::expected<std::filesystem::path, std::string> location() override {
        // Inside an AppImage /proc/self/exe names a file in the mounted image, so APPIMAGE, which
        // names the image itself, is asked first. An empty value counts as unset, but a relative
        // one fails without trying the link.
        if (auto appimage = env_ ? env_("APPIMAGE") : std::nullopt; appimage && !appimage->empty()) {
            std::filesystem::path path(*appimage);
            if (!path.is_absolute()) return std::unexpected(fmt::format("APPIMAGE is not an absolute path: {}", *appimage));
            return path;
        }
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected(fmt::format("cannot find the running program: {}", ec.message()));
        // The kernel marks a file that was replaced or removed since this process started.
        if (exe.native().ends_with(" (deleted)"))
            return std::unexpected(fmt::format("the running program's file is gone: {}", exe.string()));
        return exe;
    }

    std::expected<void, std::string> replace(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> bytes) override {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            return std::unexpected(fmt::format("cannot find the program file {}: {}", target.string(), errno_text(errno)));
        if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", target.string()));

        const auto folder = target.parent_path();
        std::filesystem::path temp;
        // Starting from EEXIST lets the loop make its first attempt; after that only a taken name
        // leads to another, up to 100 in all. For /opt/app and process 42 the first name is
        // /opt/.app.update-42-0. It lies in the target's folder because rename cannot cross file
        // systems.
        SysResult<UniqueFd> fd = std::unexpected(SystemError::from_errno(EEXIST));
        for (int attempt = 0; attempt < 100 && !fd && fd.error().code == EEXIST; ++attempt) {
            temp = folder / fmt::format(".{}.update-{}-{}", target.filename().string(), ::getpid(), attempt);
            fd = fs_->open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
        }
        if (!fd)
            return std::unexpected(fmt::format("cannot write the update beside {}: {}", target.string(), fd.error().text));

        // The message is built before this runs, so the close and unlink here cannot change the
        // errno it reports.
        auto discard = [&](std::string message) -> std::expected<void, std::string> {
            fd->reset();
            (void)fs_->unlink(temp);
            return std::unexpected(std::move(message));
        };
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 sets no errno, so EIO is reported for it.
            if (n <= 0) return discard(fmt::format("cannot write the update to {}: {}", temp.string(), errno_text(n < 0 ? errno : EIO)));
            done += static_cast<std::size_t>(n);
        }
        // The umask narrows the mode given to open, but not the one given to fchmod.
        if (::fchmod(fd->get(), 0755) != 0)
            return discard(fmt::format("cannot make {} executable: {}", temp.string(), errno_text(errno)));
        if (auto synced = fs_->fsync(fd->get()); !synced)
            return discard(fmt::format("cannot flush the update to disk: {}", synced.error().text));
        // release() gives up ownership first, so `discard` does not close the descriptor a second
        // time when close fails.
        if (::close(fd->release()) != 0) return discard(fmt::format("cannot write the update: {}", errno_text(errno)));
        if (auto renamed = fs_->rename(temp, target); !renamed)
            return discard(fmt::format("cannot replace {}: {}", target.string(), renamed.error().text));
        // The new file is in place; a folder that cannot be flushed only risks it on a power cut.
        (void)fsync_folder(*fs_, folder);
        return {};
    }

    std::expected<void, std::string> restart(const std::filesystem::path& executable) override {
        std::vector<std::string> args = own_arguments();
        if (args.empty()) args.push_back(executable.string());
        std::vector<char*> argv;
        // argv points into the strings of `args`, so `args` must not change from here on.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A successful execv discards the process's memory, including stdio buffers not yet
        // written out.
        std::fflush(nullptr);
        ::execv(executable.c_str(), argv.data());
        return std::unexpected(fmt::format("cannot start {}: {}", executable.string(), errno_text(errno)));
    }

private:
    EnvLookup env_;
    std::shared_ptr<FileSystem> fs_;
};

}  // namespace

std::shared_ptr<ProgramImage> make_system_program_image(EnvLookup env, std::shared_ptr<FileSystem> fs) {
    return std::make_shared<SystemProgramImage>(std::move(env), std::move(fs));
}

}  // namespace orvex
