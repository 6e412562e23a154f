// list_content_packs, install_content_pack, verify_content_pack and
// uninstall_content_pack (cancel_content_operation answers at once and lives
// with the app commands).

#include "content/content_commands.hpp"

#include "app/app.hpp"
#include "content/install.hpp"
#include "content/pack_status.hpp"
#include "content/uninstall.hpp"
#include "content/verify.hpp"
#include "core/dispatcher.hpp"

namespace orvex {

// These commands are registered as Task, so invoke_handler spawns them instead of running them on
// the calling thread. Arguments are read before the pack operation is called.
void register_content_commands(CommandTable& table) {
    table.add("list_content_packs", CommandKind::Task, [](App& app, const CommandArgs&) {
        // The listing is wrapped as a plain value: this command has no error branch of its own.
        return Outcome::value(content_listing_json(list_content_packs(app)));
    });
    table.add("install_content_pack", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(key, args.string("key"));
        ORVEX_ARG(mode_text, args.optional_string("mode"));
        // Without a "mode" argument the command does a plain install; repair has to be asked for
        // by name.
        InstallMode mode = InstallMode::Install;
        if (mode_text) {
            auto parsed = parse_install_mode(*mode_text);
            // An unknown mode is rejected rather than treated as install, and install_pack is not
            // reached.
            if (!parsed)
                return Outcome::rejected(args.invalid(
                    "mode", "unknown variant `" + *mode_text + "`, expected `install` or `repair`"));
            mode = *parsed;
        }
        return to_outcome(install_pack(app, key, mode), install_report_json);
    });
    table.add("verify_content_pack", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(key, args.string("key"));
        return to_outcome(verify_content_pack(app, key), verify_report_json);
    });
    table.add("uninstall_content_pack", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(key, args.string("key"));
        // No converter is passed, unlike the two commands above, since success carries no report.
        return to_outcome(uninstall_content_pack(app, key));
    });
}

}  // namespace orvex
