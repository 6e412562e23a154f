#pragma once
// Signing as minisign does it, with libsodium: key files and signature files in
// minisign's text forms, for releases made inside a test.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::test {

std::string to_base64(std::string_view bytes);

struct TestSigningKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};

    static TestSigningKey generate();

    // The text of a minisign public-key file.
    std::string public_key_file() const;
    // What the build takes as its update key: the base64 of that file's text.
    std::string public_key_setting() const;
    // The text of a minisign signature file for `data`: "ED" (BLAKE2b-prehashed) or legacy "Ed".
    std::string sign(std::string_view data, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1767225600\tfile:orvex-desktop") const;
};

}  // namespace orvex::test
