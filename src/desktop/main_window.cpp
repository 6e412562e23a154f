/*
 * Builds one GTK window around a WebKit view, feeds the view from assets in memory and keeps it on
 * the program's own pages. create() prepares the web context first, since the scheme handler and
 * automation belong to it, then makes the view and the window, and loads the page last. After
 * that, requests arrive in on_scheme_request(), navigations in on_decide_policy() and closing in
 * on_delete(). Each gets the MainWindow back from its user-data pointer, so the object must
 * outlive those callbacks. Destroying the window clears both widget pointers.
 */
#include "desktop/main_window.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "core/log.hpp"
#include "desktop/asset_protocol.hpp"
#include "desktop/bridge.hpp"
#include "desktop/png_image.hpp"
#include "desktop/webkit_handles.hpp"
#include "platform/opener.hpp"

namespace orvex {

namespace {

// Decides which refused links may go to the browser: `mailto:` or `file:` fails here, and such a
// link is simply dropped.
bool is_web_link(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

// "0.1.1" as three numbers; what does not read stays 0.
std::array<guint64, 3> parse_browser_version(std::string_view text) {
    std::array<guint64, 3> parts{0, 0, 0};
    for (std::size_t i = 0; i < parts.size() && !text.empty(); ++i) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        // from_chars stops at the first character that is not a digit and leaves the part at 0
        // when there is none or the number overflows: "2.x.5" gives 2, 0, 5 and "1.2-rc" gives 1,
        // 2, 0. A fourth piece is never read.
        std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return parts;
}

}  // namespace

Status MainWindow::create(GtkApplication* application, Bridge& bridge, const std::filesystem::path& web_data_dir,
                          MainWindowHooks hooks) {
    // Stored before anything else because the set-up below and the signal handlers read hooks_.
    hooks_ = std::move(hooks);

    // On failure the window and the tray go without the picture; start-up goes on.
    const char* icon_problem = "no embedded icon";
    if (context_.default_window_icon) {
        if (auto icon = decode_png(*context_.default_window_icon)) {
            gtk_window_set_default_icon(icon.get());
            icon_problem = nullptr;
        } else {
            icon_problem = "the embedded icon is not a PNG picture";
        }
    }
    // icon_problem doubles as the flag: it is null only after a picture was decoded and set.
    if (icon_problem)
        log_.warn(kLogRoot, fmt::format("failed to load the default window icon from the application icon resource: {}",
                                        icon_problem));

    auto data_dir = (web_data_dir / "data").string();
    auto cache_dir = (web_data_dir / "cache").string();
    GObjectRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    GObjectRef<WebKitWebContext> web_context(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
    // Secure makes WebKit treat these pages as a secure context, as it does https; CORS-enabled
    // lets cross-origin requests to the scheme be made at all, subject to the response's headers.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    // Registered before a view exists, so the first load already finds its handler. `this` is
    // passed without a destroy notify: WebKit does not own it.
    webkit_web_context_register_uri_scheme(web_context.get(), kAppScheme, &MainWindow::on_scheme_request, this, nullptr);

    if (hooks_.automation) allow_automation(web_context.get());

    // Whether automation controls the view is fixed when the view is made.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                         "is-controlled-by-automation", hooks_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
    // No second window, whatever the page asks for.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }), nullptr);

    window_ = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window_, context_.window.title.c_str());
    gtk_window_set_default_size(window_, context_.window.width, context_.window.height);
    // Only the minimum fields are filled in; GDK_HINT_MIN_SIZE tells GTK to read no others.
    GdkGeometry geometry{};
    geometry.min_width = context_.window.min_width;
    geometry.min_height = context_.window.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (context_.window.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    // The container takes over the view's floating reference. From here view_ is a borrowed
    // pointer that is valid only as long as the window is.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
    // GTK frees the widgets, so the pointers must not survive them; afterwards exists() is false
    // and focus() does nothing.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<MainWindow*>(self);
                         w->window_ = nullptr;
                         w->view_ = nullptr;
                     }), this);

    if (hooks_.automation)
        g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             static_cast<MainWindow*>(self)->hooks_.automation->on_session_close();
                         }), this);

    // Needs both widgets, and comes before the load so that whatever the bridge sets up on the
    // view is there for the first document.
    bridge.attach(view_, window_, context_.window.label);
    webkit_web_view_load_uri(view_, context_.window.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
}

void MainWindow::allow_automation(WebKitWebContext* web_context) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    // Runs when a WebDriver client starts a session, well after create() has returned, and
    // therefore reads the name and version from hooks_ at that time.
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         auto* w = static_cast<MainWindow*>(self);
                         ApplicationInfoRef info(webkit_application_info_new());
                         webkit_application_info_set_name(info.get(), w->hooks_.automation->browser_name.c_str());
                         const auto version = parse_browser_version(w->hooks_.automation->browser_version);
                         webkit_application_info_set_version(info.get(), version[0], version[1], version[2]);
                         webkit_automation_session_set_application_info(session, info.get());
                         // A session drives the window the player would see, never a second one.
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                              // WebKit expects a view made with
                                              // is-controlled-by-automation here, which create()
                                              // sets whenever the automation hooks are present.
                                              return static_cast<MainWindow*>(self)->view_;
                                          }), self);
                         w->log_.info(kLogRoot, "automation session started");
                     }), this);
}

void MainWindow::focus() {
    // Null before create() and again after the window was destroyed.
    if (!window_) return;
    gtk_window_deiconify(window_);
    // Undoes the hiding done by on_delete(); a window that was only minimised is already shown.
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedAsset> served;
    // The asset lookup gets only the path, so the origin has to be checked here: the same path
    // under another host of the scheme ends as not found.
    if (uri && document_origin(uri) == kAppOrigin)
        served = serve_asset(*w->context_.assets, w->context_.policy, path ? path : "/", &w->log_);
    if (!served) {
        ErrorHandle error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // Read before the string is moved from, after which its size is no longer reliable.
    const auto size = static_cast<gint64>(served->bytes.size());
    // WebKit reads the stream after this function has returned, so the bytes live on the heap and
    // belong to the GBytes, whose free function deletes the string with the last reference.
    auto* body = new std::string(std::move(served->bytes));
    BytesRef bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
    // FALSE leaves responses to WebKit's default. It must come before the cast below, which holds
    // only for the navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<MainWindow*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    // The two about: addresses have no origin of ours but are what empty and inline frames load.
    const bool ours = document_origin(uri) == kAppOrigin || uri == "about:blank" || uri == "about:srcdoc";
    // A new-window request is refused even for our own pages; as their address is not a web link,
    // nothing opens in the browser either.
    if (ours && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the window; a link the player clicked opens in the browser.
    webkit_policy_decision_ignore(decision);
    // Without the gesture test a script or redirect could open browser tabs by itself; such a
    // navigation is dropped silently.
    if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action) && w->hooks_.opener) {
        auto opened = w->hooks_.opener->open_url(uri);
        if (!opened) w->log_.warn(kLogRoot, fmt::format("cannot open link: {}", opened.error().message));
    }
    // TRUE says the decision has been made, so WebKit does not apply its own default.
    return TRUE;
}

gboolean MainWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // Without a callback, closing hides the window. TRUE stops GTK's default handler, which would
    // destroy it; FALSE lets that run, and the destroy handler in create() then clears the
    // pointers.
    if (!w->hooks_.on_close_request || w->hooks_.on_close_request() == CloseAction::Hide) {
        gtk_widget_hide(widget);
        return TRUE;
    }
    return FALSE;
}

}  // namespace orvex
