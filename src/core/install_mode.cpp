/*
 * Chooses the install mode by testing the folder of the running executable, and writes a given
 * mode into the plug-in configuration.
 */
#include "core/install_mode.hpp"

#include <fmt/format.h>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

std::string pick_update_install_mode(const std::filesystem::path& executable, long pid) {
    if (executable.empty() || !executable.has_parent_path()) return "passive";
    const auto folder = executable.parent_path();
    struct stat st {};
    if (::stat((folder / "uninstall.exe").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "passive";
    const auto probe = folder / fmt::format(".orvex-update-probe-{}", pid);
    // O_EXCL refuses a name that already exists, so the unlink below can only follow a create made
    // here; a leftover file of that name gives "passive".
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "passive";
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) return "passive";
    return "quiet";
}

std::string pick_update_install_mode() {
    std::error_code ec;
    // The kernel's link names the running binary, whatever the working directory or the command
    // line say.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "passive";
    return pick_update_install_mode(exe, static_cast<long>(::getpid()));
}

std::string apply_update_install_mode(nlohmann::ordered_json& plugins, const std::string& mode) {
    auto updater = plugins.find("updater");
    if (updater != plugins.end() && updater->is_object()) {
        // A missing "windows" entry is created, but one that is not an object is left as it is and
        // reported as no config.
        if (!updater->contains("windows")) (*updater)["windows"] = nlohmann::ordered_json::object();
        auto& windows = (*updater)["windows"];
        if (windows.is_object()) {
            windows["installMode"] = mode;
            return "[updater] updates install " + mode;
        }
    }
    return "[updater] no updater config to change";
}

}  // namespace orvex
