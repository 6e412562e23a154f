/*
 * Turns the player's settings into JSON text and back, and keeps them on disk. Loading goes from a
 * capped read through a strict parse and a field-by-field decode to a final tidying of the values,
 * and falls back to defaults on failure. Saving builds the text first, then takes a lock file,
 * writes and flushes a temporary file, and renames it over the old one. Loading takes no lock,
 * because the rename swaps the file in one step.
 */
#include "core/settings.hpp"

#include <cerrno>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/fsutil.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/site_origin.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace orvex {

using json = nlohmann::ordered_json;

namespace {

// The order matters: when the settings come as a JSON array, element i is read as the field
// kKeys[i]. The length message in decode states the count as 7 in its text, so a new key must
// change both.
constexpr std::array<const char*, 7> kKeys = {"tf2Path",     "launchOptions", "concurrency", "autoUpdateContent",
                                              "closeToTray", "siteUrl",       "favorites"};

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::string: return fmt::format("string \"{}\"", v.get<std::string>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// Decodes a parsed document into Settings. The helpers return an error text, or nullopt for
// success, and the first error ends the decode, so a caller never gets half-read settings. The
// document is held by reference and must outlive the decoder.
class SettingsDecoder {
public:
    explicit SettingsDecoder(const ParsedJson& doc) : doc_(doc) {}

    std::expected<Settings, std::string> decode() {
        // Starting from the defaults is what makes the keys optional: one that is absent from the
        // text keeps its default value.
        Settings s = default_settings();
        const json& root = doc_.value;
        if (root.is_object()) {
            for (const auto& [key, value] : root.items()) {
                std::string ptr = "/" + json_pointer_token(key);
                if (auto e = field(s, key, value, ptr)) return std::unexpected(*e);
            }
        } else if (root.is_array()) {
            // A shorter array is accepted and leaves the remaining fields at their defaults:
            // ["/games/tf", "-novid"] sets tf2Path and launchOptions alone. A longer one has no
            // keys for its tail and is refused.
            if (root.size() > kKeys.size())
                return std::unexpected(doc_.located("", fmt::format("invalid length {}, expected struct Settings with 7 elements", root.size())));
            for (std::size_t i = 0; i < root.size(); ++i)
                if (auto e = field(s, kKeys[i], root[i], "/" + std::to_string(i))) return std::unexpected(*e);
        } else {
            return std::unexpected(doc_.located("", "invalid type: " + describe(root) + ", expected struct Settings"));
        }
        return s;
    }

private:
    const ParsedJson& doc_;

    std::string wrong(const std::string& ptr, const json& v, std::string_view expected) const {
        return doc_.located(ptr, "invalid type: " + describe(v) + ", expected " + std::string(expected));
    }

    std::optional<std::string> text(const json& v, const std::string& ptr, std::string& out) const {
        if (!v.is_string()) return wrong(ptr, v, "a string");
        out = v.get<std::string>();
        return std::nullopt;
    }
    std::optional<std::string> boolean(const json& v, const std::string& ptr, bool& out) const {
        if (!v.is_boolean()) return wrong(ptr, v, "a boolean");
        out = v.get<bool>();
        return std::nullopt;
    }

    std::optional<std::string> favorite(const json& v, const std::string& ptr, FavoriteServer& out) const {
        // Optionals tell a missing field from an empty string, which is accepted.
        std::optional<std::string> address, name;
        auto take = [&](std::string_view key, const json& item, const std::string& p) -> std::optional<std::string> {
            std::string value;
            if (auto e = text(item, p, value)) return e;
            (key == "address" ? address : name) = std::move(value);
            return std::nullopt;
        };
        if (v.is_object()) {
            for (const auto& [key, item] : v.items()) {
                if (key != "address" && key != "name") continue;
                if (auto e = take(key, item, ptr + "/" + json_pointer_token(key))) return e;
            }
        } else if (v.is_array()) {
            // Unlike the outer array, this one needs both elements, as a favourite has no defaults
            // to fall back on.
            if (v.size() != 2) return doc_.located(ptr, fmt::format("invalid length {}, expected struct FavoriteServer with 2 elements", v.size()));
            if (auto e = take("address", v[0], ptr + "/0")) return e;
            if (auto e = take("name", v[1], ptr + "/1")) return e;
        } else {
            return wrong(ptr, v, "struct FavoriteServer");
        }
        if (!address) return doc_.located(ptr, "missing field `address`");
        if (!name) return doc_.located(ptr, "missing field `name`");
        out = {std::move(*address), std::move(*name)};
        return std::nullopt;
    }

    std::optional<std::string> field(Settings& s, std::string_view key, const json& v, const std::string& ptr) const {
        if (key == "tf2Path") {
            if (v.is_null()) s.tf2Path.reset();
            else if (v.is_string()) s.tf2Path = v.get<std::string>();
            else return wrong(ptr, v, "a path or null");
        } else if (key == "launchOptions") {
            return text(v, ptr, s.launchOptions);
        } else if (key == "concurrency") {
            if (!v.is_number_unsigned() && !v.is_number_integer()) return wrong(ptr, v, "u8");
            // The sign is checked before the unsigned read below, where -1 would turn into
            // 18446744073709551615. So -1 and 300 are refused, while 200 passes here and is
            // brought down to 16 by load_settings.
            if (v.is_number_integer() && v.get<std::int64_t>() < 0)
                return doc_.located(ptr, fmt::format("invalid value: integer `{}`, expected u8", v.get<std::int64_t>()));
            if (v.get<std::uint64_t>() > 255)
                return doc_.located(ptr, fmt::format("invalid value: integer `{}`, expected u8", v.get<std::uint64_t>()));
            s.concurrency = static_cast<std::uint8_t>(v.get<std::uint64_t>());
        } else if (key == "autoUpdateContent") {
            return boolean(v, ptr, s.autoUpdateContent);
        } else if (key == "closeToTray") {
            return boolean(v, ptr, s.closeToTray);
        } else if (key == "siteUrl") {
            return text(v, ptr, s.siteUrl);
        } else if (key == "favorites") {
            if (!v.is_array()) return wrong(ptr, v, "a sequence");
            s.favorites.clear();
            for (std::size_t i = 0; i < v.size(); ++i) {
                FavoriteServer f;
                if (auto e = favorite(v[i], ptr + "/" + std::to_string(i), f)) return e;
                s.favorites.push_back(std::move(f));
            }
        }
        return std::nullopt;  // unknown keys are skipped
    }
};

// The ordered JSON type keeps keys in insertion order, so the assignments below set their order in
// the file. An unset path is written as null, which field() reads back as unset.
json settings_value(const Settings& s) {
    json j = json::object();
    j["tf2Path"] = s.tf2Path ? json(*s.tf2Path) : json(nullptr);
    j["launchOptions"] = s.launchOptions;
    j["concurrency"] = s.concurrency;
    j["autoUpdateContent"] = s.autoUpdateContent;
    j["closeToTray"] = s.closeToTray;
    j["siteUrl"] = s.siteUrl;
    json favs = json::array();
    for (const auto& f : s.favorites) {
        json o = json::object();
        o["address"] = f.address;
        o["name"] = f.name;
        favs.push_back(std::move(o));
    }
    j["favorites"] = std::move(favs);
    return j;
}

Status write_all(int fd, std::string_view data) {
    // write may take fewer bytes than asked, so each pass drops what was written and goes on with
    // the rest; an interrupted call wrote nothing and is repeated.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(err::Io{SystemError::from_errno(errno)});
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Flushes the directory entry, since a rename can otherwise be lost in a power cut although the
// file's own data was flushed. An empty folder means the path had no parent, hence the current
// directory.
Status fsync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(err::Io{SystemError::from_errno(errno)});
    int rc = ::fsync(fd);
    // Saved because close may overwrite errno.
    int saved = errno;
    ::close(fd);
    if (rc != 0) return fail(err::Io{SystemError::from_errno(saved)});
    return {};
}

// The lock file beside settings.json; flock ties the lock to the open file, so a
// writer that dies releases it with its last descriptor.
Result<UniqueFd> lock_settings_writers(const std::filesystem::path& path) {
    // A separate file carries the lock because each save replaces settings.json by a rename: a
    // lock on that file would stay with the old one, and the next writer would lock another.
    auto lock_path = path;
    lock_path += ".lock";
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
    // lock; O_NOFOLLOW makes a symbolic link under this name an error.
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return fail(err::Io{SystemError::from_errno(errno)});
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(err::Io{SystemError::from_errno(errno)});
    }
    return fd;
}

}  // namespace

Settings default_settings() {
    Settings s;
    s.siteUrl = default_site_url();
    return s;
}

std::uint8_t clamp_concurrency(std::uint64_t value) {
    if (value < 1) return 1;
    if (value > 16) return 16;
    return static_cast<std::uint8_t>(value);
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
    auto doc = read_json_strict(text);
    if (!doc) return std::unexpected(doc.error());
    return SettingsDecoder(*doc).decode();
}

json settings_to_json(const Settings& settings) { return settings_value(settings); }

Result<std::string> settings_file_text(const Settings& settings) {
    // Checked here to give a message about the path; bad UTF-8 in the other strings makes dump
    // throw, which is caught below.
    if (settings.tf2Path && !is_valid_utf8(*settings.tf2Path))
        return fail(err::Json{"path contains invalid UTF-8 characters"});
    try {
        return settings_value(settings).dump(2);
    } catch (const json::exception& e) {
        return fail(err::Json{e.what()});
    }
}

Settings load_settings(const std::filesystem::path& path, Logger& log) {
    const std::string target = log_target("settings");
    // Only a regular file is read (a FIFO would hang start-up, a device never end),
    // and only up to the cap: a larger file is no settings file of ours.
    auto bytes = read_file(path, ReadLimits{kMaxSettingsBytes, /*regular_only=*/true});
    if (!bytes) {
        // EFBIG is the cap being passed and EINVAL a path that is no regular file. A missing file
        // (ENOENT) is normal before the first save and gives defaults without a warning.
        const int code = bytes.error().code;
        if (code == EFBIG) {
            log.warn(target, fmt::format("settings file is corrupt (larger than {} bytes); using defaults", kMaxSettingsBytes));
        } else if (code == EINVAL) {
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec))
                log.warn(target, fmt::format("cannot read settings ({}); using defaults", SystemError::from_errno(EISDIR).text));
            else
                log.warn(target, "cannot read settings (not a regular file); using defaults");
        } else if (code != ENOENT) {
            log.warn(target, fmt::format("cannot read settings ({}); using defaults", bytes.error().text));
        }
        return default_settings();
    }
    auto parsed = parse_settings(*bytes);
    if (!parsed) {
        log.warn(target, fmt::format("settings file is corrupt ({}); using defaults", parsed.error()));
        return default_settings();
    }
    Settings s = std::move(*parsed);
    // parse_settings leaves these values raw, so they are put in order here: a concurrency of 0
    // becomes 1 and 40 becomes 16. A site URL that cannot be normalised is replaced alone, and the
    // other settings survive.
    s.concurrency = clamp_concurrency(s.concurrency);
    auto origin = normalize_site_url(s.siteUrl);
    s.siteUrl = origin ? *origin : default_site_url();
    return s;
}

Status save_settings(const std::filesystem::path& path, const Settings& settings) {
    return run_on_calling_thread([&]() -> Status {
        if (path.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec) return fail(io_error(ec));
        }
        auto tmp = path;
        // settings.json becomes settings.json.tmp in the same folder, because a rename cannot
        // cross file systems.
        tmp.replace_extension("json.tmp");
        // Made before the lock and the temporary file, so text that cannot be encoded fails
        // without touching either.
        auto text = settings_file_text(settings);
        if (!text) return fail(text.error());

        // Another process (a second window, the developer tool) saves through the
        // same temporary file: one writer at a time, from writing it to the rename.
        auto lock = lock_settings_writers(path);
        if (!lock) return fail(lock.error());

        // O_TRUNC empties what an interrupted save left behind. It would also empty a file another
        // writer is still filling, so this must come after the lock.
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return fail(err::Io{SystemError::from_errno(errno)});
        auto written = write_all(fd, *text);
        if (written && ::fsync(fd) != 0) written = fail(err::Io{SystemError::from_errno(errno)});
        ::close(fd);
        if (!written) return written;
        if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(err::Io{SystemError::from_errno(errno)});
        // The rename has already taken effect here, so an error from this step is reported
        // although the new settings are in place. The lock is let go on return.
        return fsync_folder(path.parent_path());
    });
}

}  // namespace orvex
