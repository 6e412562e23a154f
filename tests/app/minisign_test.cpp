// minisign verification: signatures made with libsodium in minisign's format,
// hostile changes to each part, and files signed by the minisign tool itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include "app/minisign.hpp"
#include "minisign_signer.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::TestSigningKey;

// The span borrows the string's bytes, so the string must outlive it. A temporary such as `data +
// "!"` inside a call lives until the full expression ends, which is long enough.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Takes both inputs through their text forms: the key is written as a file and parsed back, then
// the signature text is parsed, then the two are checked against the data. The prefix "key: " or
// "signature: " tells which parse failed; an error from verify_minisign comes back without a
// prefix.
std::expected<void, std::string> verify(const TestSigningKey& key, const std::string& signature, const std::string& data) {
    auto pk = parse_minisign_public_key(key.public_key_file());
    if (!pk) return std::unexpected("key: " + pk.error());
    auto sig = parse_minisign_signature(signature);
    if (!sig) return std::unexpected("signature: " + sig.error());
    return verify_minisign(*pk, *sig, as_bytes(data));
}

// The signature file with one line replaced.
std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
    auto lines = test::split_lines(signature);
    // at() throws for an index past the last line, so a wrong index fails the test.
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Flips the lowest bit of one decoded byte and encodes again, so the line stays valid base64 of
// the same length and the refusal has to come from its content. The line must decode, because the
// result is used unchecked.
std::string flip_base64_byte(const std::string& line, std::size_t byte) {
    auto raw = *decode_base64(line);
    raw.at(byte) ^= 0x01;
    return test::to_base64(raw);
}

TEST(MinisignTest, BothAlgorithmsVerify) {
    auto key = TestSigningKey::generate();
    const std::string data = "the new build\n";
    for (bool prehashed : {true, false}) {
        auto sig = key.sign(data, prehashed);
        EXPECT_TRUE(verify(key, sig, data)) << prehashed;
        EXPECT_EQ(parse_minisign_signature(sig)->prehashed, prehashed);
    }
    // Empty data is valid input: the signature is then made over the digest of zero bytes.
    EXPECT_TRUE(verify(key, key.sign(""), ""));
}

TEST(MinisignTest, EveryAlteredPartIsRefused) {
    auto key = TestSigningKey::generate();
    auto other = TestSigningKey::generate();
    const std::string data(100'000, 'x');
    const std::string good = key.sign(data);
    const auto lines = test::split_lines(good);
    std::string tampered_data = data;
    tampered_data[50'000] = 'y';
    // Keeps the second key's id but takes the first key's pair, so the signature itself is right
    // and just the id disagrees.
    auto same_key_other_id = other;
    same_key_other_id.public_key = key.public_key;
    same_key_other_id.secret_key = key.secret_key;

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        std::string error_part;
    };
    // Byte offsets count in the decoded line. Signature line: 0-1 label, 2-9 key id, 10-73
    // signature, so byte 40 hits the signature and byte 3 the key id. The last line is a bare
    // 64-byte signature, so byte 10 lies inside it.
    std::vector<Case> cases = {
        {"tampered file", good, tampered_data, "does not match the downloaded file"},
        {"truncated file", good, data.substr(1), "does not match the downloaded file"},
        {"flipped signature byte", with_line(good, 1, flip_base64_byte(lines[1], 40)), data,
         "does not match the downloaded file"},
        {"another key", other.sign(data), data, "not with the update key"},
        {"right key, wrong key id", same_key_other_id.sign(data), data, "not with the update key"},
        {"flipped key id byte", with_line(good, 1, flip_base64_byte(lines[1], 3)), data, "not with the update key"},
        {"tampered trusted comment", with_line(good, 2, lines[2] + "x"), data, "trusted comment has been altered"},
        {"flipped global signature", with_line(good, 3, flip_base64_byte(lines[3], 10)), data,
         "trusted comment has been altered"},
        {"legacy label on a prehashed signature", with_line(good, 1, [&] {
             // "ED" becomes "Ed", which is still a known label, but the check then runs over the
             // raw data instead of its digest and the signature no longer fits.
             auto raw = *decode_base64(lines[1]);
             raw[1] = 'd';
             return test::to_base64(raw);
         }()),
         data, "does not match the downloaded file"},
        {"unknown algorithm", with_line(good, 1, [&] {
             auto raw = *decode_base64(lines[1]);
             // "XD" is no known label, so this is refused while parsing, before any signature is
             // checked.
             raw[0] = 'X';
             return test::to_base64(raw);
         }()),
         data, "unknown signature algorithm"},
        {"no untrusted comment", with_line(good, 0, "comment: x"), data, "untrusted comment"},
        {"no trusted comment", with_line(good, 2, "comment: x"), data, "trusted comment is missing"},
        {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", data, "four lines"},
        {"signature line not base64", with_line(good, 1, "!!!!"), data, "not a minisign signature"},
        {"short signature line", with_line(good, 1, test::to_base64("EDshort")), data, "not a minisign signature"},
        {"empty", "", data, "four lines"},
    };
    for (const auto& c : cases) {
        auto r = verify(key, c.signature, c.data);
        // Stops the test here, because error() may not be read from a result that succeeded.
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    }
}

TEST(MinisignTest, PublicKeyForms) {
    auto key = TestSigningKey::generate();
    auto file = parse_minisign_public_key(key.public_key_file());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->key_id, key.key_id);
    EXPECT_EQ(file->key, key.public_key);
    auto bare = parse_minisign_public_key(test::split_lines(key.public_key_file())[1]);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->key, key.public_key);
    // CRLF line ends are read like LF ones.
    auto crlf = test::split_lines(key.public_key_file());
    EXPECT_TRUE(parse_minisign_public_key(crlf[0] + "\r\n" + crlf[1] + "\r\n"));

    // The last entry decodes to 42 bytes, the right size for 2 label, 8 id and 32 key bytes, so
    // its label "Xd" is what makes it wrong. The entry before it is a good file with one line too
    // many.
    for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"), std::string("RWQ=\n"),
                                  key.public_key_file() + "extra line\n",
                                  "untrusted comment: x\n" + test::to_base64("Xd" + std::string(40, 'k')) + "\n"}) {
        EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
    }
}

// Runs a command; its exit status.
int run(const std::string& command) {
    // std::system returns a wait status, not an exit code, so it has to be unpacked. A command
    // ended by a signal has no exit code and gives -1, which no caller takes for success.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MinisignTest, InteroperatesWithTheMinisignTool) {
    // A missing tool fails the test instead of skipping it, so the comparison with the real tool
    // cannot drop out unnoticed.
    if (run("command -v minisign > /dev/null 2>&1") != 0) GTEST_FAIL() << "minisign is not installed (scripts/deps.sh)";
    test::TempDir dir;
    const auto pub = dir / "key.pub";
    const auto sec = dir / "key.sec";
    // -W makes a secret key without a password; otherwise the tool would prompt for one and the
    // test could not run unattended.
    ASSERT_EQ(run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' > /dev/null 2>&1"), 0);
    const std::string data = "release bytes \x01\x02\x03 and more\n";
    test::write_file(dir / "artifact", data);
    // The current prehashed form and the legacy one.
    ASSERT_EQ(run("minisign -S -W -s '" + sec.string() + "' -m '" + (dir / "artifact").string() + "' -x '" +
                  (dir / "prehashed.minisig").string() + "' -t 'timestamp:1\tfile:artifact' > /dev/null 2>&1"),
              0);
    // -l asks for the legacy form. No -t is given, so this file also covers the trusted comment
    // that the tool writes by itself.
    ASSERT_EQ(run("minisign -S -l -W -s '" + sec.string() + "' -m '" + (dir / "artifact").string() + "' -x '" +
                  (dir / "legacy.minisig").string() + "' > /dev/null 2>&1"),
              0);
    auto key = parse_minisign_public_key(test::read_text(pub));
    ASSERT_TRUE(key) << key.error();
    for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
        auto sig = parse_minisign_signature(test::read_text(dir / name));
        ASSERT_TRUE(sig) << name << ": " << sig.error();
        EXPECT_EQ(sig->prehashed, std::string(name) == "prehashed.minisig");
        EXPECT_TRUE(verify_minisign(*key, *sig, as_bytes(data))) << name;
        // One extra byte at the end must be enough to break both forms.
        EXPECT_FALSE(verify_minisign(*key, *sig, as_bytes(data + "!"))) << name;
    }
    // And the tool accepts what our signer makes with its key format.
    auto ours = TestSigningKey::generate();
    test::write_file(dir / "ours.pub", ours.public_key_file());
    // The verify command names no signature file, so the tool looks for the artifact's name with
    // ".minisig" added; this file name has to match that.
    test::write_file(dir / "artifact.minisig", ours.sign(data));
    EXPECT_EQ(run("minisign -V -q -p '" + (dir / "ours.pub").string() + "' -m '" + (dir / "artifact").string() +
                  "' > /dev/null 2>&1"),
              0);
}

}  // namespace
}  // namespace orvex
