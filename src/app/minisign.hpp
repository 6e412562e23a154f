#pragma once
// minisign signatures, checked with libsodium: Ed25519 over the file itself
// ("Ed", the legacy form) or over its BLAKE2b-512 digest ("ED"), from the key
// whose id the signature names, and a second signature over the trusted comment.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (an "untrusted comment:" line, then the key
// line), or the key line alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Success only when the key ids match and both signatures verify.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> data);

// Standard base64 with its padding; white space is skipped. Nothing when malformed.
std::optional<std::string> decode_base64(std::string_view text);

// A key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace orvex
