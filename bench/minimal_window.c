/* The yardstick of bench/window_startup.mjs: the plainest GTK 3 + WebKitGTK 4.1 window
 * that shows the same built interface, served from its folder through a URI scheme of
 * its own, with one script message handler that answers at once. It prints one JSON
 * line when the page has painted and had its first answer, then waits to be ended. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <string.h>

/* Folder the page is served from; main sets it from argv[1] before the scheme is registered, so
   serve has it from its first call. */
static const char *root;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
    char *file = g_build_filename(root, path, NULL);
    gchar *bytes = NULL;
    gsize size = 0;
    /* The ".." test comes first, so such a path is refused before any file is opened; bytes is
       then still NULL and only file has to be freed. */
    if (strstr(path, "..") || !g_file_get_contents(file, &bytes, &size, NULL)) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    const char *type = g_str_has_suffix(path, ".js") ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                       : g_str_has_suffix(path, ".html") ? "text/html"
                       : g_str_has_suffix(path, ".woff2") ? "font/woff2"
                       : g_str_has_suffix(path, ".webp") ? "image/webp"
                       : g_str_has_suffix(path, ".png") ? "image/png" : "text/plain";
    /* The stream takes over bytes and releases them with g_free, so they are not freed here. The
       request keeps its own reference to the stream, which lets this one go at once. */
    GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
    g_object_unref(stream);
    g_free(file);
}

static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
    (void)m; (void)d;
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

static void on_result(GObject *view, GAsyncResult *result, gpointer data) {
    (void)data;
    /* NULL means the script could not be evaluated; nothing is recorded, so the next poll tries
       again. */
    JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    if (!value) return;
    char *text = jsc_value_to_string(value);
    /* The script gives an empty string until both times exist, so a leading brace marks the
       finished result. The flush matters when stdout is a pipe: the program keeps running, and the
       line would otherwise stay in the buffer. */
    if (text && text[0] == '{') {
        printf("%s\n", text);
        fflush(stdout);
        g_object_set_data(view, "done", GINT_TO_POINTER(1));
    }
    g_free(text);
    g_object_unref(value);
}

static gboolean poll(gpointer view) {
    if (g_object_get_data(G_OBJECT(view), "done")) return G_SOURCE_REMOVE;
    /* Both times are offsets from timeOrigin; adding it makes them milliseconds since the epoch,
       which another process can compare with its own clock. With timeOrigin 5000 and a paint at
       40, paint is 5040. */
    const char *script =
        "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
        " if (!p || window.__benchAnswer === undefined) return '';"
        " return JSON.stringify({paint: performance.timeOrigin + p.startTime, answer: performance.timeOrigin + window.__benchAnswer}); })()";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL, on_result, NULL);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
    if (argc < 2) { fprintf(stderr, "usage: minimal_window DIST_DIR\n"); return 2; }
    root = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_new();
    /* The scheme belongs to this context, so the view has to be created with the same one, and the
       load has to come after this call. */
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bench");
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
    /* The first answer: a message posted when the document is parsed and its reply. */
    WebKitUserScript *probe = webkit_user_script_new(
        "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.bench"
        ".postMessage('first').then(() => { window.__benchAnswer = performance.now() }))",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
    gtk_widget_show_all(window);
    /* The times are taken inside the page, so the five milliseconds between polls delay the
       printed line but not the numbers in it. */
    g_timeout_add(5, poll, view);
    gtk_main();
    return 0;
}
