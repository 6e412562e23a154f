/*
 * Builds minisign key files and signature files from raw libsodium keys. A key comes from
 * generate(), and its random id goes into the public key text as well as each signature, which
 * lets a verifier pair the two before it checks anything. Signing works in two layers: the first
 * signature covers the data or its digest, the second covers that signature together with the
 * trusted comment.
 */
#include "minisign_signer.hpp"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <sodium.h>

#include "app/minisign.hpp"

namespace orvex::test {

std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating NUL, so the string is cut back to the text: 3 bytes
    // give a buffer of 5 and a result of 4 characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

TestSigningKey TestSigningKey::generate() {
    // A repeated call returns 1, so only a negative result counts as failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    TestSigningKey k;
    crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
    randombytes_buf(k.key_id.data(), k.key_id.size());
    return k;
}

std::string TestSigningKey::public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    return "untrusted comment: minisign public key " + minisign_key_id_text(key_id) + "\n" + to_base64(raw) + "\n";
}

std::string TestSigningKey::public_key_setting() const { return to_base64(public_key_file()); }

std::string TestSigningKey::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
    std::array<std::uint8_t, 64> signature{};
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                             data.size(), secret_key.data());
    }
    // Decoded, the line holds 2 label bytes, 8 key id bytes and 64 signature bytes, 74 in all.
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(signature.data()), signature.size());

    // The comment goes in without its "trusted comment: " prefix, directly after the signature
    // bytes.
    std::vector<std::uint8_t> global_input(signature.begin(), signature.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), secret_key.data());

    return "untrusted comment: signature from a test key\n" + to_base64(raw) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" +
           to_base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
}

}  // namespace orvex::test
