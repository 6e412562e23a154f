/*
 * Makes the inputs that tests of the custom folder share: VPK files as bytes, a game folder known
 * to a test core, a sorted listing of a tree, and a way to run code without root's rights. For a
 * VPK, vpk_with_paths groups plain paths by extension and folder, vpk_tree turns the groups into
 * the directory tree, and vpk_file puts the header in front. Tests can also call the lower steps
 * directly to get unusual or inconsistent files.
 */
#include "custom/custom_fixture.hpp"

#include <algorithm>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

namespace fs = std::filesystem;

namespace {

// Low byte first, whatever the machine's own order: 0x55AA1234 is written as 34 12 AA 55.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_string(std::string& out, std::string_view s) {
    out += s;
    out += '\0';
}

}  // namespace

// Three nested lists: extensions, their folders, their file names. Each list ends with an empty
// string, a single zero byte, so an empty name inside a list would end it early.
std::string vpk_tree(const std::vector<VpkExtension>& extensions) {
    std::string tree;
    for (const auto& ext : extensions) {
        put_string(tree, ext.ext);
        for (const auto& folder : ext.folders) {
            put_string(tree, folder.path);
            for (const auto& name : folder.names) {
                put_string(tree, name.name);
                std::string record(18, '\0');
                record[0] = '\x11';  // a CRC nobody checks
                // The preload length goes in low byte first: 300 is 0x012C and gives 2C, then 01.
                record[4] = static_cast<char>(name.preload & 0xFF);
                record[5] = static_cast<char>(name.preload >> 8);
                record[16] = '\xFF';
                record[17] = '\xFF';
                tree += record;
                // Preload bytes follow their record directly, so a reader must skip exactly that
                // many to find the next name.
                tree += std::string(name.preload, 'p');
            }
            tree += '\0';
        }
        tree += '\0';
    }
    tree += '\0';
    return tree;
}

// A declared_size makes the header disagree with the tree; without one the true size is written.
std::string vpk_file(std::uint32_t version, std::string_view tree, std::optional<std::uint32_t> declared_size) {
    std::string out;
    put_u32(out, 0x55AA1234);
    put_u32(out, version);
    put_u32(out, declared_size.value_or(static_cast<std::uint32_t>(tree.size())));
    // Version 2 has four more 32-bit header fields, so the tree starts at byte 28 instead of 12.
    if (version == 2) out += std::string(16, '\0');
    out += tree;
    return out;
}

std::string vpk_with_paths(const std::vector<std::string>& paths, std::uint32_t version) {
    std::vector<VpkExtension> exts;
    for (const std::string& p : paths) {
        std::size_t slash = p.rfind('/');
        // A single space stands for "no folder", and below for "no extension", because an empty
        // string would end the list.
        std::string folder = slash == std::string::npos ? " " : p.substr(0, slash);
        std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
        std::size_t dot = file.rfind('.');
        std::string ext = dot == std::string::npos ? " " : file.substr(dot + 1);
        std::string name = dot == std::string::npos ? file : file.substr(0, dot);
        auto e = std::find_if(exts.begin(), exts.end(), [&](const VpkExtension& x) { return x.ext == ext; });
        // insert may move the vector's elements, so the iterator is taken from its result.
        if (e == exts.end()) e = exts.insert(exts.end(), VpkExtension{ext, {}});
        auto f = std::find_if(e->folders.begin(), e->folders.end(), [&](const VpkFolder& x) { return x.path == folder; });
        if (f == e->folders.end()) f = e->folders.insert(e->folders.end(), VpkFolder{folder, {}});
        f->names.push_back({name});
    }
    return vpk_file(version, vpk_tree(exts));
}

Tf2Fixture::Tf2Fixture(TestCoreOptions options) : core(std::move(options)) {
    game = core.home() / "Team Fortress 2";
    tf = game / "tf";
    custom = tf / "custom";
    disabled = tf / "custom_disabled";
    // Writing this file creates the tf folder; custom and custom_disabled are only named.
    write_file(tf / "gameinfo.txt", "\"GameInfo\"\n{\n\tgame\t\"Team Fortress 2\"\n}\n");
    core.app().state->settings.write()->tf2Path = game.string();
}

std::vector<std::string> tree_snapshot(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // An error ends the walk quietly, so a missing root gives an empty list. Links to folders are
    // listed without a slash and not entered.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory() && !it->is_symlink()) rel += '/';
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Root ignores permission bits, so tests of unreadable files need this. The body runs in a forked
// child and only its returned string comes back; changes it makes to memory are lost.
std::string run_unprivileged(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string out = body();
        std::size_t done = 0;
        while (done < out.size()) {
            // A pipe may take only part of the data, so the loop continues from what was written.
            ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The pipe is drained before waiting: a child with more output than the pipe holds would
    // otherwise block forever.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace orvex::test
