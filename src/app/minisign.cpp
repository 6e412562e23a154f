/*
 * Parses minisign public keys and signatures and checks a file held in memory against them with
 * libsodium. Text is split into lines, the base64 lines are decoded to fixed-size arrays, and
 * their bytes are copied out by offset into the key and signature structs that verify_minisign
 * takes. Failures come back as message strings. A parsed signature proves nothing until
 * verify_minisign succeeds, and that includes its trusted comment.
 */
#include "app/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace orvex {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// minisign's own limit on a comment line.
constexpr std::size_t kMaxLine = 8192;

// sodium_init returns 1 when the library is already initialised, hence >= 0. The result is kept,
// so a failed start is not retried.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;  // thread-safe; repeated calls are allowed
    return ready;
}

// The views point into text, which must outlive them. Blank lines inside are kept and only
// trailing ones dropped: "a\r\n\nb\n\n" gives "a", "" and "b", so a stray blank line upsets the
// callers' line counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Bad base64 and a wrong length both give nothing, so callers can use fixed offsets into the
// result without further bounds checks.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Three bytes for each full group of four characters, plus three for a partial group: 56
    // characters reserve 45 bytes, and a 42-byte key fits.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, the decoder stops at a foreign character and still reports success.
    // Without this check "QUJD!" would pass as "ABC".
    for (const char* p = end; p && p != text.data() + text.size(); ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return std::nullopt;
    out.resize(length);
    return out;
}

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    // minisign stores the id little-endian and prints it as one number.
    std::string text;
    // Walks from the last byte to the first: stored bytes 01 02 ... 08 print as 0807060504030201.
    for (std::size_t i = key_id.size(); i-- > 0;) text += fmt::format("{:02X}", key_id[i]);
    return text;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    auto lines = lines_of(text);
    // The comment line is optional, so a bare base64 key is accepted too.
    if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
    if (lines.size() != 1) return std::unexpected(std::string("not a minisign public key"));
    // 42 bytes: two for the algorithm, eight for the key id, 32 for the Ed25519 key.
    auto raw = decode_exact<42>(lines[0]);
    if (!raw) return std::unexpected(std::string("the public key line is not a minisign key"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 4) return std::unexpected(std::string("a minisign signature has four lines"));
    for (auto line : lines)
        if (line.size() > kMaxLine) return std::unexpected(std::string("a signature line is too long"));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected(std::string("the signature does not start with an untrusted comment"));
    // Same layout as the key, but with a 64-byte signature: 2 + 8 + 64 = 74.
    auto raw = decode_exact<74>(lines[1]);
    if (!raw) return std::unexpected(std::string("the signature line is not a minisign signature"));
    MinisignSignature sig;
    // "ED" signs a hash of the file and "Ed" the file itself; verify_minisign must follow the same
    // choice or a good signature fails.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') sig.prehashed = true;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') sig.prehashed = false;
    else return std::unexpected(std::string("unknown signature algorithm"));
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    if (!lines[2].starts_with(kTrustedPrefix)) return std::unexpected(std::string("the trusted comment is missing"));
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_exact<64>(lines[3]);
    if (!global) return std::unexpected(std::string("the global signature line is malformed"));
    sig.global_signature = *global;
    return sig;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
    // Compared first so that a signature from another key gets a message naming both ids, not a
    // plain mismatch.
    if (sig.key_id != key.key_id)
        return std::unexpected(fmt::format("the signature was made with key {}, not with the update key {}",
                                           minisign_key_id_text(sig.key_id), minisign_key_id_text(key.key_id)));
    int verified;
    if (sig.prehashed) {
        // The prehash is unkeyed BLAKE2b at its full 64 bytes; another digest length would give a
        // different hash and fail the check.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (verified != 0) return std::unexpected(std::string("the signature does not match the downloaded file"));
    // The global signature covers the 64 signature bytes followed by the trusted comment without
    // its prefix, which ties the comment to this signature. The untrusted comment is covered by
    // neither check.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the signature's trusted comment has been altered"));
    return {};
}

}  // namespace orvex
