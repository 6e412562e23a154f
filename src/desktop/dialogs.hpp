#pragma once
// The open and save dialogs the page may ask for, modal to the main window.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvex {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

struct SaveDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

// The plain-text rejection when an option has the wrong type.
std::expected<OpenDialogOptions, std::string> read_open_options(const nlohmann::ordered_json& args);
std::expected<SaveDialogOptions, std::string> read_save_options(const nlohmann::ordered_json& args);

// The chooser for a save: it asks before an existing file is replaced.
GtkFileChooserNative* make_save_chooser(GtkWindow* parent, const SaveDialogOptions& options);
GtkFileChooserNative* make_open_chooser(GtkWindow* parent, const OpenDialogOptions& options);

// Shows the dialog and calls `done` on the UI thread with a path, a list of paths
// (open with multiple) or null when the player cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(nlohmann::ordered_json)> done);
void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options, std::function<void(nlohmann::ordered_json)> done);

}  // namespace orvex
