// The real program in a window under Xvfb (run by ctest inside its own session bus):
// the test page drives the bridge and reports by starring servers, which these tests
// read back from settings.json. A screenshot is kept in the build folder.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/dialogs.hpp"
#include "fixtures/fake_service/fake_service.hpp"
#include "service/http_client.hpp"
#include "support/test_support.hpp"

// Last: Xlib's macros (Status, None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None
#undef Bool

extern char** environ;

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Waits are guards against a hung program, not measurements.
constexpr auto kPatience = std::chrono::seconds(120);

std::string env_or_skip(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool wait_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A started program with a temp HOME; killed (by its own id) if a test leaves it running.
class Program {
public:
    Program(const std::string& exe, const fs::path& home, std::vector<std::string> args, const std::string& name,
            std::map<std::string, std::string> overrides = {})
        : out_(home / (name + ".out")), err_(home / (name + ".err")) {
        std::map<std::string, std::string> own = {{"HOME", home.string()},
                                                  {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                  {"XDG_DATA_HOME", (home / ".local/share").string()},
                                                  {"XDG_CACHE_HOME", (home / ".cache").string()},
                                                  {"XDG_STATE_HOME", (home / ".local/state").string()}};
        for (auto& [k, v] : overrides) own[k] = v;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (!own.contains(std::string(v.substr(0, v.find('='))))) env.emplace_back(v);
        }
        for (auto& [k, v] : own) env.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || exit_code_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    std::optional<int> wait_exit() {
        wait_until([&] { return !running(); });
        return exit_code_;
    }
    std::string error_output() const { return read_text(err_); }
    std::string output() const { return "stdout:\n" + read_text(out_) + "\nstderr:\n" + read_text(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// The program's top-level window on the X display, found by title and process id.
class Screen {
public:
    // A window can go away between two requests about it (the program ending); that
    // answers the question, and must not end the test program as Xlib's default handler would.
    // The X server under a loaded test run can refuse a connection for a moment; the
    // screen is there when a connection opens within a few seconds.
    Screen() {
        for (int attempt = 0; attempt < 50 && !display_; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            display_ = XOpenDisplay(nullptr);
        }
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    std::optional<Window> main_window(pid_t pid) {
        std::optional<Window> found;
        walk(DefaultRootWindow(display_), pid, found);
        return found;
    }
    bool viewable(Window w) {
        XWindowAttributes attributes{};
        XSync(display_, False);
        return XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
    }
    struct Geometry {
        int width = 0, height = 0, min_width = 0, min_height = 0;
    };
    Geometry geometry(Window w) {
        Geometry g;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, w, &attributes)) {
            g.width = attributes.width;
            g.height = attributes.height;
        }
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(display_, w, &hints, &supplied) && (hints.flags & PMinSize)) {
            g.min_width = hints.min_width;
            g.min_height = hints.min_height;
        }
        return g;
    }
    // What a window manager's close button sends.
    void request_close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

private:
    void walk(Window w, pid_t pid, std::optional<Window>& found) {
        if (found) return;
        char* name = nullptr;
        if (XFetchName(display_, w, &name) && name) {
            bool ours = std::string(name) == "Orvex Desktop" && window_pid(w) == pid;
            XFree(name);
            if (ours) {
                found = w;
                return;
            }
        }
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) walk(children[i], pid, found);
        if (children) XFree(children);
    }
    long window_pid(Window w) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        if (XGetWindowProperty(display_, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) != Success || !data)
            return -1;
        long pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
        return pid;
    }
    Display* display_ = nullptr;
};

std::optional<std::string> favourite_name(const fs::path& home, const std::string& address) {
    std::ifstream in(home / ".config/tf.orvex.desktop/settings.json");
    if (!in) return std::nullopt;
    json settings = json::parse(in, nullptr, false);
    if (!settings.is_object() || !settings.contains("favorites")) return std::nullopt;
    for (const auto& f : settings["favorites"])
        if (f.value("address", "") == address) return f.value("name", "");
    return std::nullopt;
}

// Returns once no save of settings.json is under way. A save holds this lock file from
// writing the file until its folder is flushed, which under disk load can take seconds
// after the new file is already readable.
void wait_for_settings_saves(const fs::path& home) {
    const int fd = ::open((home / ".config/tf.orvex.desktop/settings.json.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // nothing was ever saved
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

std::string log_text(const fs::path& home) { return read_text(home / ".local/share/tf.orvex.desktop/logs/Orvex Desktop.log"); }

// A loopback port free a moment ago (0 when none could be had).
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The remote inspector's page of targets on a loopback port; empty until it answers.
std::string inspector_targets(int port) {
    auto client = HttpClient::build({});
    if (!client) return {};
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto response = (*client)->send(std::move(request));
    if (!response) return {};
    auto body = response->read_all(1 << 20);
    return body ? *body : std::string();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// How much the middle of a picture varies (0 for one flat colour).
double middle_spread(const std::string& png) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!picture) return 0;
    const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    double sum = 0, squares = 0, n = 0;
    for (int y = h / 4; y < h * 3 / 4; y += 2)
        for (int x = w / 4; x < w * 3 / 4; x += 2) {
            const guchar* p = pixels + y * stride + x * channels;
            double v = (p[0] + p[1] + p[2]) / (3.0 * 255.0);
            sum += v;
            squares += v * v;
            n += 1;
        }
    g_object_unref(picture);
    if (n == 0) return 0;
    double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// Keeps a screenshot of the display in the build folder once the window shows more than
// one flat colour (a freshly mapped web view paints a moment after it appears).
bool screenshot(const std::string& name) {
    const std::string dir = env_or_skip("ORVEX_ARTIFACT_DIR");
    if (dir.empty()) return true;
    fs::create_directories(dir);
    const std::string file = (fs::path(dir) / name).string();
    const std::string take = "import -window root '" + file + "'";
    return wait_until([&] { return std::system(take.c_str()) == 0 && middle_spread(file) > 0.02; });
}

// Whether a keyring daemon owns the Secret Service's name on the session bus. Without
// one the program's first keyring read makes the bus start a daemon itself, and such
// a daemon, inheriting the environment of an outer session, may never appear here.
bool secret_service_running() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

class DesktopSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = env_or_skip("ORVEX_DESKTOP_TESTPAGE");
        if (exe_.empty() || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs ORVEX_DESKTOP_TESTPAGE and a display";
        ASSERT_TRUE(screen_.ok());
        ASSERT_TRUE(secret_service_running()) << "no keyring daemon on the session bus: run the test through "
                                                 "scripts/with-session-bus.sh";
    }
    void write_settings(const std::string& text) { write_file(home_ / ".config/tf.orvex.desktop/settings.json", text); }
    // Waits for the page's first report and returns it.
    std::string wait_for_page(Program& program) {
        std::optional<std::string> report;
        bool done = wait_until([&] {
            report = favourite_name(home_.path(), "127.0.0.1:1");
            auto failed = favourite_name(home_.path(), "127.0.0.1:9");
            return report || failed || !program.running();
        });
        EXPECT_TRUE(done && report) << "page failure: " << favourite_name(home_.path(), "127.0.0.1:9").value_or("-")
                                    << "\n" << program.output();
        return report.value_or("");
    }

    TempDir home_;
    Screen screen_;
    std::string exe_;
};

TEST_F(DesktopSmoke, BridgeCloseToTrayAndSecondLaunch) {
    Program program(exe_, home_.path(), {}, "first");
    const std::string report = wait_for_page(program);
    // The page's call came back, and what must not get through did not.
    EXPECT_NE(report.find("app_info=0.1.1"), std::string::npos) << report;
    EXPECT_NE(report.find("emit=refused"), std::string::npos) << report;
    EXPECT_NE(report.find("key=refused"), std::string::npos) << report;
    EXPECT_NE(report.find("foreign=refused"), std::string::npos) << report;
    EXPECT_NE(report.find("deep=refused"), std::string::npos) << report;  // arguments nested 20,000 deep
    EXPECT_TRUE(screenshot("desktop-test-page.png"));

    // Registered as the handler of its link scheme.
    EXPECT_NE(read_text(home_ / ".local/share/applications/tf.orvex.desktop.desktop").find("MimeType=x-scheme-handler/orvex-desktop;"),
              std::string::npos);
    EXPECT_NE(read_text(home_ / ".config/mimeapps.list").find("x-scheme-handler/orvex-desktop=tf.orvex.desktop.desktop"),
              std::string::npos);

    // Closing with closeToTray (the default) hides the window and keeps the program.
    auto window = screen_.main_window(program.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_until([&] { return screen_.viewable(*window); }));
    auto size = screen_.geometry(*window);
    EXPECT_EQ(size.width, 1180);
    EXPECT_EQ(size.height, 760);
    EXPECT_EQ(size.min_width, 900);
    EXPECT_EQ(size.min_height, 600);
    screen_.request_close(*window);
    ASSERT_TRUE(wait_until([&] { return !screen_.viewable(*window); })) << program.output();
    EXPECT_TRUE(program.running());

    // A second launch hands its sign-in link over, ends, and brings the window back.
    const std::string link = "orvex-desktop://auth?state=" + std::string(40, 'a') + "&code=" + std::string(43, 'c');
    Program second(exe_, home_.path(), {link}, "second");
    EXPECT_EQ(second.wait_exit(), 0) << second.output();
    EXPECT_TRUE(wait_until([&] { return screen_.viewable(*window); })) << program.output();
    EXPECT_TRUE(wait_until([&] { return favourite_name(home_.path(), "127.0.0.1:2").has_value(); }));
    EXPECT_EQ(favourite_name(home_.path(), "127.0.0.1:2").value_or(""), "event 1 " + link.substr(0, 40));
    EXPECT_TRUE(wait_until([&] {
        return log_text(home_.path()).find("ignoring a sign-in link this app did not start") != std::string::npos;
    })) << log_text(home_.path());

    // Without arguments a second launch only brings the window forward.
    screen_.request_close(*window);
    ASSERT_TRUE(wait_until([&] { return !screen_.viewable(*window); }));
    Program third(exe_, home_.path(), {}, "third");
    EXPECT_EQ(third.wait_exit(), 0) << third.output();
    EXPECT_TRUE(wait_until([&] { return screen_.viewable(*window); }));
    EXPECT_TRUE(program.running());
}

TEST_F(DesktopSmoke, ClosingWithoutCloseToTrayEndsTheProgramWithZero) {
    write_settings(R"({"closeToTray": false})");
    Program program(exe_, home_.path(), {}, "first");
    wait_for_page(program);
    auto window = screen_.main_window(program.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_until([&] { return screen_.viewable(*window); }));
    // The page's report is a settings save, and a close that meets a save hides the window
    // (deciding never waits for the settings lock): the close comes after the save.
    wait_for_settings_saves(home_.path());
    screen_.request_close(*window);
    // The save lets go of the lock file a moment before the settings themselves, and a close
    // in that moment still hides the window: when the window went away and the program
    // still runs, it is asked once more (a window already closing ignores that).
    ASSERT_TRUE(wait_until([&] { return !program.running() || !screen_.viewable(*window); })) << program.output();
    if (program.running()) screen_.request_close(*window);
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
    EXPECT_NE(log_text(home_.path()).find("Orvex Desktop 0.1.1 started (site "), std::string::npos);
}

TEST_F(DesktopSmoke, QuitAppEndsTheProgramWithZeroEvenWithCloseToTray) {
    write_settings(R"({"closeToTray": true, "launchOptions": "+quit"})");
    Program program(exe_, home_.path(), {}, "first");
    wait_for_page(program);
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
}

TEST_F(DesktopSmoke, ChannelFramesReachThePageInOrder) {
    FakeService service;
    FakeReply stream;
    stream.content_type = "text/event-stream";
    stream.chunks = {"event: ready\ndata: one\n\n", "data: two\n\n", "data: three\n\n"};
    stream.pause = std::chrono::milliseconds(20);
    service.on("GET", "/api/live", stream);
    write_settings(R"({"siteUrl": ")" + service.origin() + R"("})");
    Program program(exe_, home_.path(), {}, "first");
    wait_for_page(program);
    ASSERT_TRUE(wait_until([&] { return favourite_name(home_.path(), "127.0.0.1:3").has_value(); })) << program.output();
    EXPECT_EQ(favourite_name(home_.path(), "127.0.0.1:3").value_or(""),
              "frames open status=200 event: ready|data: one||data: two||data: three||");
}

// WebDriver drives the window through a remote inspector, which lists and serves every
// inspectable JavaScript context of the program from a thread of its own. The bridge's
// own context is internal, like WebKit's: an inspector sees the page and nothing else.
TEST_F(DesktopSmoke, ARemoteInspectorSeesThePageAndNotTheBridgesOwnContext) {
    const int port = free_loopback_port();
    ASSERT_NE(port, 0);
    Program program(exe_, home_.path(), {}, "inspected",
                    {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}});
    // The page has called the bridge, so its reply context is in use.
    EXPECT_NE(wait_for_page(program).find("app_info=0.1.1"), std::string::npos);
    std::string listing;
    ASSERT_TRUE(wait_until([&] {
        listing = inspector_targets(port);
        return count_of(listing, "class=\"targetname\"") > 0;
    })) << listing << program.output();
    EXPECT_EQ(count_of(listing, "class=\"targetname\""), 1u) << listing;
    EXPECT_EQ(count_of(listing, "/WebPage'"), 1u) << listing;
}

TEST_F(DesktopSmoke, WithoutASessionBusItStartsAloneAndSaysSo) {
    Program program(exe_, home_.path(), {}, "alone", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "no-bus").string()}});
    EXPECT_NE(wait_for_page(program).find("app_info=0.1.1"), std::string::npos);
    EXPECT_NE(log_text(home_.path()).find("[WARN] no session bus"), std::string::npos) << log_text(home_.path()) << program.output();
}

TEST_F(DesktopSmoke, TheInterfaceAppears) {
    const std::string program_path = env_or_skip("ORVEX_DESKTOP");
    if (program_path.empty()) GTEST_SKIP() << "needs ORVEX_DESKTOP";
    Program program(program_path, home_.path(), {}, "interface");
    std::optional<Window> window;
    ASSERT_TRUE(wait_until([&] { return (window = screen_.main_window(program.pid())) && screen_.viewable(*window); }))
        << program.output();
    EXPECT_TRUE(screenshot("desktop-interface.png")) << program.output();
    EXPECT_TRUE(program.running());
}

TEST_F(DesktopSmoke, ASetUpFailureEndsWithCodeOneAndSaysWhy) {
    // No usable folder for the settings.
    Program program(exe_, home_.path(), {}, "broken", {{"HOME", "relative"}, {"XDG_CONFIG_HOME", "relative"}});
    EXPECT_EQ(program.wait_exit(), 1);
    EXPECT_NE(program.error_output().find("Orvex Desktop failed to start: cannot resolve the folder of XDG_CONFIG_HOME"),
              std::string::npos) << program.output();
}

// libcurl and the tray's library are opened by the program, not by the loader: one that
// cannot be used ends the start with its reason.
TEST_F(DesktopSmoke, AnUnusableLibraryEndsTheStartWithCodeOneAndSaysWhich) {
    const std::pair<std::string, std::string> cases[] = {
        {"libcurl.so.4", "Orvex Desktop failed to start: network error: cannot set up the HTTP library: "
                         "cannot open libcurl.so.4: "},
        {"libayatana-appindicator3.so.1",
         "Orvex Desktop failed to start: cannot create the tray icon: cannot open libayatana-appindicator3.so.1: "},
    };
    for (const auto& [library, said] : cases) {
        TempDir libraries;
        write_file(libraries / library, "not a library");
        Program program(exe_, home_.path(), {}, library, {{"LD_LIBRARY_PATH", libraries.path().string()}});
        EXPECT_EQ(program.wait_exit(), 1) << library;
        EXPECT_NE(program.error_output().find(said), std::string::npos) << program.output();
    }
}

TEST(SaveDialog, AsksBeforeReplacingAnExistingFile) {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
    SaveDialogOptions options;
    options.default_path = "orvex-custom-backup.zip";
    options.filters.push_back({"Zip archive", {"zip"}});
    GtkFileChooserNative* chooser = make_save_chooser(nullptr, options);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser)));
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "orvex-custom-backup.zip");
    g_free(name);
    g_object_unref(chooser);
}

}  // namespace
}  // namespace orvex::test
