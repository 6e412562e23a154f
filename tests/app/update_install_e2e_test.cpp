// Self-update end to end: a real core (the probe program) finds a signed release
// on the loopback server, verifies it, writes it over a copy of a small program
// standing in for the installed one, and that new program then runs in the
// probe's place with the probe's own arguments.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/update_manifest.hpp"
#include "fixtures/https_cdn/https_cdn.hpp"
#include "minisign_signer.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;
using test::HttpsCdn;

// Runs the update probe as a child process against a local HTTPS server and checks what is left on
// disk and on its output. The test publishes a signed shell script and a manifest naming it,
// points APPIMAGE at an older script, and hands the probe the key, the endpoint and the connection
// options. `run_probe` forks, redirects, executes and collects the result in this struct. Because
// the install replaces the running process, the exit code and the output cover both the probe and
// the program that follows it.
struct ProbeRun {
    int exit_code = -1;
    std::string out;
};

// Runs `program` with `args`, HOME and APPIMAGE set, standard output captured.
ProbeRun run_probe(const std::vector<std::string>& args, const std::filesystem::path& home,
              const std::filesystem::path& appimage) {
    // Removed when the function returns, so both captured files are read into the result before
    // that.
    test::TempDir io;
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("APPIMAGE", appimage.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // The pointers borrow from `args`, which outlives the `execv` call; the array must end in
        // a null pointer.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ORVEX_UPDATE_PROBE));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ORVEX_UPDATE_PROBE, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProbeRun r;
    // A child ended by a signal has no exit code and yields -1; 127 means `execv` itself failed.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Standard error follows standard output, so the failure messages below show the probe's log
    // as well.
    r.out = test::read_text(io / "out") + test::read_text(io / "err");
    return r;
}

TEST(UpdateInstallEndToEndTest, TheNewProgramRunsInPlaceOfTheOld) {
    HttpsCdn cdn;
    auto key = test::TestSigningKey::generate();
    const std::string new_program = "#!/bin/sh\necho \"new build ran with: $*\"\n";
    cdn.put("/releases/orvex-desktop-0.1.2", new_program);
    // The signature covers exactly the bytes served; the manifest carries it in base64.
    json entry = {{"url", HttpsCdn::url("cdn.orvex.test", "/releases/orvex-desktop-0.1.2")},
                  {"signature", test::to_base64(key.sign(new_program))}};
    cdn.put("/launcher/latest.json",
            json({{"version", "0.1.2"}, {"platforms", {{update_platform_key(), entry}}}}).dump());

    test::TempDir home;
    test::TempDir install;
    const auto program = install / "Orvex_Desktop.AppImage";
    test::write_file(program, "#!/bin/sh\necho \"old build\"\n");
    // Deliberately not the 0755 expected at the end, so that check cannot pass on the old file's
    // mode.
    std::filesystem::permissions(program, std::filesystem::perms(0700));

    // Key and endpoint are positional and come first; the probe reads options from the third
    // argument on.
    std::vector<std::string> args = {key.public_key_setting(),
                                     HttpsCdn::url("downloads.orvex.test", "/launcher/latest.json"), "--cacert",
                                     cdn.ca_file().string()};
    for (const auto& e : cdn.connect_to()) {
        args.push_back("--connect-to");
        args.push_back(e);
    }
    ProbeRun r = run_probe(args, home.path(), program);
    // The probe's own `main` ends with 1, 2 or 3, so 0 has to come from the new script.
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // The script's `$*` joins its arguments with single spaces, so the same join gives the
    // expected line.
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    auto lines = test::split_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_NE(r.out.find("\"phase\":\"ready\""), std::string::npos) << r.out;
    // The closing newline rules out extra arguments after the expected ones.
    EXPECT_NE(r.out.find("new build ran with: " + joined + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("old build"), std::string::npos);

    EXPECT_EQ(test::read_text(program), new_program);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install.path()), std::filesystem::directory_iterator()), 1)
        << "no temporary file left beside it";
}

}  // namespace
}  // namespace orvex
