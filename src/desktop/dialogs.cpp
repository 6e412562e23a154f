/*
 * Turns the page's JSON options into native GTK file choosers and the user's answer back into
 * JSON. The readers check types and return the first error as text, so options are known to be
 * well formed before a chooser is built from them. Showing a dialog returns at once; the answer
 * arrives later through the response signal, where it is converted, passed to the callback and the
 * chooser released. Between the two steps only the callback and the multiple flag are kept.
 */
#include "desktop/dialogs.hpp"

#include <filesystem>

#include "platform/glib_handles.hpp"

namespace orvex {

namespace {

using json = nlohmann::ordered_json;

// On an error, outputs read earlier keep their values, so the callers return the error and drop
// the half-filled options.
std::expected<void, std::string> read_common(const json& args, std::optional<std::string>& title,
                                             std::optional<std::string>& default_path, std::vector<DialogFilter>& filters) {
    if (!args.is_object()) return std::unexpected(std::string("dialog options: expected an object"));
    for (auto [key, target] : {std::pair{"title", &title}, std::pair{"defaultPath", &default_path}}) {
        auto it = args.find(key);
        // A missing key and an explicit null both leave the target unset.
        if (it == args.end() || it->is_null()) continue;
        if (!it->is_string()) return std::unexpected(std::string("dialog options: ") + key + " must be a string");
        *target = it->get<std::string>();
    }
    auto f = args.find("filters");
    if (f != args.end() && !f->is_null()) {
        if (!f->is_array()) return std::unexpected(std::string("dialog options: filters must be an array"));
        for (const auto& item : *f) {
            if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
                !item["extensions"].is_array())
                return std::unexpected(std::string("dialog options: a filter needs a name and extensions"));
            DialogFilter filter{item["name"].get<std::string>(), {}};
            for (const auto& e : item["extensions"]) {
                if (!e.is_string()) return std::unexpected(std::string("dialog options: extensions must be strings"));
                filter.extensions.push_back(e.get<std::string>());
            }
            filters.push_back(std::move(filter));
        }
    }
    return {};
}

// Absent or null counts as false, but other types are refused rather than converted: 1 for
// directory gives "dialog options: directory must be a boolean".
std::expected<bool, std::string> read_flag(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean()) return std::unexpected(std::string("dialog options: ") + key + " must be a boolean");
    return it->get<bool>();
}

// "*.zip" that also matches "*.ZIP": GTK's patterns are case-sensitive.
std::string case_blind_pattern(const std::string& extension) {
    // For "tar.gz" the result is "*.[tT][aA][rR].[gG][zZ]". The extension comes without its
    // leading dot, which is added here.
    std::string out = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            out += '[';
            out += g_ascii_tolower(c);
            out += g_ascii_toupper(c);
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Inside brackets a glob character stands for itself, so an extension cannot widen the
            // pattern.
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, case_blind_pattern(e).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// For "/home/u/a.zip" the dialog opens in /home/u, and with set_name it also proposes a.zip. A
// relative path sets no folder and can only supply the name.
void place_default(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool set_name) {
    if (!default_path || default_path->empty()) return;
    std::filesystem::path p(*default_path);
    if (p.is_absolute() && p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    if (set_name && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

// The shape follows `multiple`, not the number of files picked: one file in multiple mode is still
// an array of one. In single mode a choice without a local path gives null, the same as a cancel.
json chosen(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        GlibString path(gtk_file_chooser_get_filename(chooser));
        if (!path) return nullptr;
        return std::string(path.get());
    }
    json out = json::array();
    GlibStringList list(gtk_file_chooser_get_filenames(chooser));
    for (GSList* l = list.get(); l; l = l->next) out.push_back(std::string(static_cast<char*>(l->data)));
    return out;
}

void run_chooser(GtkFileChooserNative* chooser, bool multiple, std::function<void(json)> done) {
    struct Pending {
        bool multiple;
        std::function<void(json)> done;
    };
    // The handler outlives this call, so its data is on the heap. The closure's destroy function
    // frees it when the handler goes away, so the handler itself must not delete it.
    auto* pending = new Pending{multiple, std::move(done)};
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            // The chooser's own reference, taken when it was made; it ends with the answer.
            GObjectRef<GtkNativeDialog> done_with(dialog);
            // The paths are read while the chooser is still held; a response other than accept
            // becomes null.
            json result = response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dialog), p->multiple) : json(nullptr);
            p->done(std::move(result));
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

std::expected<OpenDialogOptions, std::string> read_open_options(const json& args) {
    OpenDialogOptions o;
    auto common = read_common(args, o.title, o.default_path, o.filters);
    if (!common) return std::unexpected(common.error());
    auto directory = read_flag(args, "directory");
    if (!directory) return std::unexpected(directory.error());
    auto multiple = read_flag(args, "multiple");
    if (!multiple) return std::unexpected(multiple.error());
    o.directory = *directory;
    o.multiple = *multiple;
    return o;
}

// directory and multiple are not looked at here, so they are ignored even with a wrong type.
std::expected<SaveDialogOptions, std::string> read_save_options(const json& args) {
    SaveDialogOptions o;
    auto common = read_common(args, o.title, o.default_path, o.filters);
    if (!common) return std::unexpected(common.error());
    return o;
}

// The caller owns the returned chooser. Only a missing title falls back to "Save"; an empty one is
// used as given.
GtkFileChooserNative* make_save_chooser(GtkWindow* parent, const SaveDialogOptions& options) {
    auto* chooser = gtk_file_chooser_native_new(options.title ? options.title->c_str() : "Save", parent,
                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // A backup chosen onto an existing file must never replace it without asking.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    place_default(GTK_FILE_CHOOSER(chooser), options.default_path, true);
    return chooser;
}

GtkFileChooserNative* make_open_chooser(GtkWindow* parent, const OpenDialogOptions& options) {
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    auto* chooser = gtk_file_chooser_native_new(options.title ? options.title->c_str() : "Open", parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    // GTK takes a proposed name only in save mode, so here the default path contributes just its
    // folder.
    place_default(GTK_FILE_CHOOSER(chooser), options.default_path, false);
    return chooser;
}

// The same flag sets the chooser's selection mode and the answer's shape, so the two agree.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(json)> done) {
    run_chooser(make_open_chooser(parent, options), options.multiple, std::move(done));
}

void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options, std::function<void(json)> done) {
    run_chooser(make_save_chooser(parent, options), false, std::move(done));
}

}  // namespace orvex
