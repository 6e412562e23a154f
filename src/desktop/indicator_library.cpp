/*
 * Looks up the AppIndicator functions at run time and hands out one shared table of them. The
 * first call of indicator_library() opens the library and keeps both the table and the failure
 * text. Later calls return that same outcome, so a failed opening is not tried again.
 */
#include "desktop/indicator_library.hpp"

#include <string>

#include "core/shared_library.hpp"

namespace orvex {

namespace {

constexpr const char* kIndicatorSoname = "libayatana-appindicator3.so.1";

struct OpenedIndicator {
    IndicatorLibrary functions;
    std::string failure;  // empty when every function was found
};

OpenedIndicator open_indicator() {
    OpenedIndicator opened;
    SharedLibrary library = SharedLibrary::open(kIndicatorSoname);
    IndicatorLibrary& f = opened.functions;
    library.find("app_indicator_new_with_path", f.new_with_path);
    library.find("app_indicator_set_title", f.set_title);
    library.find("app_indicator_set_status", f.set_status);
    library.find("app_indicator_set_menu", f.set_menu);
    library.find("app_indicator_set_secondary_activate_target", f.set_secondary_activate_target);
    opened.failure = library.failure();
    return opened;
}

}  // namespace

Result<const IndicatorLibrary*> indicator_library() {
    // Initialised once, even when several threads make the first call together.
    static const OpenedIndicator opened = open_indicator();
    if (!opened.failure.empty()) return fail(err::Shell{"cannot create the tray icon: " + opened.failure});
    return &opened.functions;
}

}  // namespace orvex
