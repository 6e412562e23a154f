/*
 * Decides whether a command called from the page may run. read_permission_table turns the
 * manifests into a table, and resolve_capability follows the capability's permission names through
 * it, leaving two maps from command name to grants, one for allowed and one for denied. check_call
 * then works on those maps alone and parses nothing. JSON exceptions are caught here and come out
 * as failed Results.
 */
#include "desktop/acl.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace orvex {

// Written by CMake from config/permissions.json and config/capabilities/main.json.
namespace acl_data {
extern const std::string_view kPermissionsJson;
extern const std::string_view kCapabilityMainJson;
}  // namespace acl_data

namespace {

using json = nlohmann::ordered_json;

Result<json> parse(std::string_view text, std::string_view what) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return fail(invalid_input(fmt::format("{}: {}", what, e.what())));
    }
}

// A missing key gives an empty list, so a permission may leave out "allow" or "deny". An element
// that is not a string makes get throw, so calls belong inside a try block that catches
// json::exception.
std::vector<std::string> strings(const json& j, const char* key) {
    std::vector<std::string> out;
    if (j.contains(key))
        for (const auto& v : j.at(key)) out.push_back(v.get<std::string>());
    return out;
}

// The whole text must match, and '*' is the only special character: "ma*" takes "main" and "ma"
// but not "xmain".
bool glob_match(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '*') {
        // `i` runs up to text.size() so that the star can also take all that is left. For "ma*"
        // and "main" the rests tried are "in", "n" and "", and the empty pattern matches the last.
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (glob_match(pattern.substr(1), text.substr(i))) return true;
        return false;
    }
    return !text.empty() && pattern[0] == text[0] && glob_match(pattern.substr(1), text.substr(1));
}

bool grant_matches(const std::vector<Grant>& grants, std::string_view window) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
        return std::any_of(g.windows.begin(), g.windows.end(), [&](const std::string& p) { return glob_match(p, window); });
    });
}

// Compares every byte, so the time taken tells nothing about where a guess went wrong.
bool keys_equal(std::string_view a, std::string_view b) {
    // A length difference has to be noted up front: a missing byte of `a` counts as 0 and would
    // equal a real zero byte in `b`. An empty `b` never matches, so an empty run key refuses every
    // call.
    unsigned diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^ static_cast<unsigned char>(b[i]);
    return diff == 0 && !b.empty();
}

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string id = std::string(prefix) + "-" + std::string(command);
    // Starts behind the prefix and its hyphen, so only the command part changes: "allow" and
    // "read_file" give "allow-read-file".
    std::replace(id.begin() + static_cast<long>(prefix.size()) + 1, id.end(), '_', '-');
    return id;
}

Result<PermissionTable> read_permission_table(std::string_view json_text) {
    auto parsed = parse(json_text, "permissions");
    if (!parsed) return fail(parsed.error());
    try {
        PermissionTable table;
        for (const auto& [manifest, body] : parsed->items()) {
            auto& permissions = table[manifest];
            if (manifest == kAppManifest) {
                for (const auto& command : strings(body, "commands")) {
                    auto allow = permission_identifier("allow", command);
                    auto deny = permission_identifier("deny", command);
                    // Only the identifier gets hyphens. The lists keep the command's own spelling,
                    // which becomes the key that check_call looks up.
                    permissions[allow] = {allow, {command}, {}};
                    permissions[deny] = {deny, {}, {command}};
                }
                continue;
            }
            // at throws when "permissions" is missing, and the catch below then fails the whole
            // table.
            for (const auto& [id, p] : body.at("permissions").items())
                permissions[id] = {id, strings(p, "allow"), strings(p, "deny")};
        }
        return table;
    } catch (const json::exception& e) {
        return fail(invalid_input(fmt::format("permissions: {}", e.what())));
    }
}

Result<ResolvedAcl> resolve_capability(const PermissionTable& table, std::string_view capability_json) {
    auto parsed = parse(capability_json, "capability");
    if (!parsed) return fail(parsed.error());
    try {
        // One grant is built for the capability and copied to each command it names. A missing
        // "context" throws; a missing "windows" leaves a grant that matches no window.
        Grant grant{parsed->at("context").get<std::string>() == "local", strings(*parsed, "windows")};
        ResolvedAcl acl;
        for (const auto& name : strings(*parsed, "permissions")) {
            // "manifest:permission" (the manifest name may itself hold a colon) or the program's own.
            auto colon = name.rfind(':');
            // "core:event:allow-listen" splits into "core:event" and "allow-listen", while
            // "allow-read-file" is looked up under kAppManifest.
            std::string manifest = colon == std::string::npos ? kAppManifest : name.substr(0, colon);
            std::string id = colon == std::string::npos ? name : name.substr(colon + 1);
            auto m = table.find(manifest);
            // One unknown name fails the whole capability instead of being skipped, so a misspelt
            // deny permission cannot drop out unnoticed.
            if (m == table.end() || !m->second.contains(id))
                return fail(invalid_input(fmt::format("capability: unknown permission {}", name)));
            const Permission& p = m->second.at(id);
            for (const auto& c : p.allow) acl.allowed[c].push_back(grant);
            for (const auto& c : p.deny) acl.denied[c].push_back(grant);
        }
        return acl;
    } catch (const json::exception& e) {
        return fail(invalid_input(fmt::format("capability: {}", e.what())));
    }
}

Result<ResolvedAcl> build_resolved_acl() {
    auto table = read_permission_table(acl_data::kPermissionsJson);
    if (!table) return fail(table.error());
    return resolve_capability(*table, acl_data::kCapabilityMainJson);
}

std::string_view refusal_reason(AclRefusal refusal) {
    switch (refusal) {
        case AclRefusal::Key: return "wrong invoke key";
        case AclRefusal::Window: return "not the main window";
        case AclRefusal::MainFrame: return "not the main frame";
        case AclRefusal::Origin: return "foreign origin";
        case AclRefusal::Permission: return "no grant";
    }
    return "refused";
}

std::optional<AclRefusal> check_call(const ResolvedAcl& acl, std::string_view run_key, std::string_view app_origin,
                                     const CallSource& source, std::string_view command) {
    if (!keys_equal(source.key, run_key)) return AclRefusal::Key;
    if (source.window_label != "main") return AclRefusal::Window;
    if (!source.main_frame) return AclRefusal::MainFrame;
    if (source.origin != app_origin) return AclRefusal::Origin;
    // Denials are looked up before grants, so a command with matching entries in both maps is
    // refused. One found in neither map is refused too.
    if (auto d = acl.denied.find(command); d != acl.denied.end() && grant_matches(d->second, source.window_label))
        return AclRefusal::Permission;
    auto a = acl.allowed.find(command);
    if (a == acl.allowed.end() || !grant_matches(a->second, source.window_label)) return AclRefusal::Permission;
    return std::nullopt;
}

std::string acl_refusal_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

std::string document_origin(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return {};
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.empty()) return {};
    return ascii_lower(url.substr(0, sep)) + "://" + ascii_lower(rest);
}

}  // namespace orvex
