#pragma once
// Which calls the page may make: the permission manifests, the capability of the
// window `main` resolved into grants, and the check every call passes before it runs.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvex {

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// Manifest key ("__app-acl__", "core:event", "dialog") to its permissions by identifier.
using PermissionTable = std::map<std::string, std::map<std::string, Permission>, std::less<>>;

struct Grant {
    bool local = true;  // only pages served from the application's own assets
    std::vector<std::string> windows;
};

struct ResolvedAcl {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

inline constexpr const char* kAppManifest = "__app-acl__";

// "allow-" / "deny-" and the command name with "_" replaced by "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The manifests from their JSON form; "__app-acl__" lists command names, each
// giving one allow- and one deny- permission.
Result<PermissionTable> read_permission_table(std::string_view json_text);
// Grants of one capability: permissions "name" (the program's own) or "manifest:name".
Result<ResolvedAcl> resolve_capability(const PermissionTable& table, std::string_view capability_json);

// The compiled-in table and capability, resolved.
Result<ResolvedAcl> build_resolved_acl();

// Where a call comes from, as the bridge observed it.
struct CallSource {
    std::string key;           // the invoke key the call carried
    std::string window_label;  // the window whose page sent it
    bool main_frame = false;
    std::string origin;        // scheme://host[:port] of the calling document
};

enum class AclRefusal { Key, Window, MainFrame, Origin, Permission };
std::string_view refusal_reason(AclRefusal refusal);

// Nothing when the call may run. Checked in this order: key, window, frame, origin, grants.
std::optional<AclRefusal> check_call(const ResolvedAcl& acl, std::string_view run_key, std::string_view app_origin,
                                     const CallSource& source, std::string_view command);

// The text a refused call is rejected with.
std::string acl_refusal_text(std::string_view command);

// scheme://host[:port] of a URL, lower-cased; empty when the URL has no host.
std::string document_origin(std::string_view url);

}  // namespace orvex
