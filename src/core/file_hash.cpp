/*
 * Computes SHA-256 digests through OpenSSL's EVP interface in two ways. Sha256 is fed buffers by
 * its caller between start and finish_hex, while FileHasher reads a descriptor itself and starts
 * its one context afresh for each file. Both end in hex_of, which turns the raw digest bytes into
 * text.
 */
#include "core/file_hash.hpp"

#include <cerrno>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace orvex {

void EvpCtxFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
void EvpMdFree::operator()(EVP_MD* md) const { EVP_MD_free(md); }

Result<Sha256> Sha256::start() {
    EvpCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return fail(io_error_text("cannot start SHA-256"));
    return Sha256(std::move(ctx));
}

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }

// The digest is looked up once, not per file.
FileHasher::FileHasher()
    : block_(std::make_unique_for_overwrite<unsigned char[]>(kHashBlockBytes)), md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}

namespace {

std::string hex_of(const unsigned char* digest, unsigned int len) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // The high four bits go first, so byte 0xAF becomes "af".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    return hex_of(digest, len);
}

Result<HashedFile> FileHasher::hash(int fd) {
    // The constructor reports no failure, so a digest or context it could not get shows up here.
    // The init also drops whatever an earlier file left in the context, including one abandoned
    // after a read error.
    if (!md_ || !ctx_ || EVP_DigestInit_ex2(ctx_.get(), md_.get(), nullptr) != 1) return fail(io_error_text("cannot start SHA-256"));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HashedFile out;
    while (true) {
        ssize_t n = ::read(fd, block_.get(), kHashBlockBytes);
        if (n < 0) {
            // A signal arrived before any byte was read, so repeating the read neither loses nor
            // doubles data.
            if (errno == EINTR) continue;
            return fail(err::Io{SystemError::from_errno(errno)});
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx_.get(), block_.get(), static_cast<std::size_t>(n));
        out.size += static_cast<std::uint64_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    out.sha256 = hex_of(digest, len);
    return out;
}

}  // namespace orvex
