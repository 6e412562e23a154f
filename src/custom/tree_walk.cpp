#include "custom/tree_walk.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.hpp"

namespace orvex {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct Listed {
    std::string name;
    WalkKind kind;
    std::uint64_t size;
};

bool is_dot_or_dot_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// The listing's type where it is exact, else one fstatat that never follows a link.
std::optional<Listed> classify(int dir_fd, const dirent& d) {
    switch (d.d_type) {
        case DT_DIR: return Listed{d.d_name, WalkKind::Folder, 0};
        case DT_LNK: return Listed{d.d_name, WalkKind::Link, 0};
        case DT_FIFO:
        case DT_CHR:
        case DT_BLK:
        case DT_SOCK: return Listed{d.d_name, WalkKind::Other, 0};
        default: break;  // DT_REG needs its length; DT_UNKNOWN its type
    }
    struct stat st {};
    if (::fstatat(dir_fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) return Listed{d.d_name, WalkKind::Folder, 0};
    if (S_ISLNK(st.st_mode)) return Listed{d.d_name, WalkKind::Link, 0};
    if (S_ISREG(st.st_mode)) return Listed{d.d_name, WalkKind::File, static_cast<std::uint64_t>(st.st_size)};
    return Listed{d.d_name, WalkKind::Other, 0};
}

std::optional<Listed> read_next(DIR* dir) {
    while (const dirent* d = ::readdir(dir)) {
        if (is_dot_or_dot_dot(d->d_name)) continue;
        if (auto listed = classify(::dirfd(dir), *d)) return listed;
    }
    return std::nullopt;  // the end, or a listing that broke off: what was read counts
}

struct Frame {
    DirPtr dir;                   // null once the listing was read into `rest`
    std::vector<Listed> rest;
    std::size_t next = 0;
};

class Walker {
public:
    Walker(const std::filesystem::path& root, const WalkCallbacks& callbacks, WalkOptions options)
        : root_(root), callbacks_(callbacks), max_open_(std::max<std::size_t>(options.max_open_folders, 2)),
          root_flags_(O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options.follow_root ? 0 : O_NOFOLLOW)) {}

    WalkEnd run() {
        UniqueFd fd(::open(root_.c_str(), root_flags_));
        if (!fd) return WalkEnd::RootUnreadable;
        if (!push(std::move(fd))) return WalkEnd::RootUnreadable;
        while (!stack_.empty()) {
            std::optional<Listed> next = take_next(stack_.back());
            if (!next) {
                if (leave() == WalkStep::Stop) return WalkEnd::Stopped;
                continue;
            }
            WalkItem item{next->name, parents_, next->kind, next->size};
            WalkStep step = callbacks_.item ? callbacks_.item(item) : WalkStep::Continue;
            if (step == WalkStep::Stop) return WalkEnd::Stopped;
            if (next->kind == WalkKind::Folder && step == WalkStep::Continue) enter(next->name);
        }
        return WalkEnd::Done;
    }

private:
    bool push(UniqueFd fd) {
        DirPtr dir(::fdopendir(fd.get()));
        if (!dir) return false;
        fd.release();  // the stream owns it now
        stack_.push_back(Frame{std::move(dir), {}, 0});
        ++open_;
        return true;
    }

    std::optional<Listed> take_next(Frame& frame) {
        if (frame.dir) return read_next(frame.dir.get());
        if (frame.next < frame.rest.size()) return std::move(frame.rest[frame.next++]);
        return std::nullopt;
    }

    WalkStep leave() {
        if (stack_.back().dir) --open_;
        stack_.pop_back();
        if (stack_.empty()) return WalkStep::Continue;  // the root itself is the caller's
        WalkStep step = callbacks_.folder_done ? callbacks_.folder_done(parents_) : WalkStep::Continue;
        parents_.pop_back();
        return step;
    }

    // Reads the rest of the oldest open listing into memory and closes it.
    void drain_oldest() {
        for (Frame& frame : stack_) {
            if (!frame.dir) continue;
            while (auto listed = read_next(frame.dir.get())) frame.rest.push_back(std::move(*listed));
            frame.dir.reset();
            --open_;
            return;
        }
    }

    // The top folder opened again from the root, every component below the root
    // without following a link.
    UniqueFd reopen_top() const {
        UniqueFd fd(::open(root_.c_str(), root_flags_));
        for (const std::string& component : parents_) {
            if (!fd) break;
            fd.reset(::openat(fd.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        return fd;
    }

    void enter(const std::string& name) {
        // A closed parent costs two handles while it is opened again.
        while (open_ > 0 && open_ + (stack_.back().dir ? 1 : 2) > max_open_) drain_oldest();
        UniqueFd reopened;
        int parent_fd;
        if (stack_.back().dir) {
            parent_fd = ::dirfd(stack_.back().dir.get());
        } else {
            reopened = reopen_top();
            if (!reopened) return;
            parent_fd = reopened.get();
        }
        UniqueFd child(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        reopened.reset();
        if (!child) return;  // unreadable, or replaced by a link meanwhile: skipped
        parents_.push_back(name);
        if (!push(std::move(child))) parents_.pop_back();
    }

    const std::filesystem::path& root_;
    const WalkCallbacks& callbacks_;
    const std::size_t max_open_;
    const int root_flags_;
    std::vector<Frame> stack_;
    std::vector<std::string> parents_;  // names of the entered folders below the root
    std::size_t open_ = 0;
};

}  // namespace

WalkEnd walk_tree(const std::filesystem::path& root, const WalkCallbacks& callbacks, WalkOptions options) {
    return Walker(root, callbacks, options).run();
}

std::filesystem::path walk_item_path(const std::filesystem::path& root, const WalkItem& item) {
    std::filesystem::path p = root;
    for (const std::string& parent : item.parents) p /= parent;
    p /= std::string(item.name);
    return p;
}

}  // namespace orvex
