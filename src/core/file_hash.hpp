#pragma once
// SHA-256 of files, streamed in 1 MiB blocks through OpenSSL. The running
// state can be kept and fed later, so a resumed download continues its digest.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace orvex {

inline constexpr std::size_t kHashBlockBytes = 1 << 20;

struct EvpCtxFree {
    void operator()(EVP_MD_CTX* ctx) const;
};
struct EvpMdFree {
    void operator()(EVP_MD* md) const;
};
using EvpCtx = std::unique_ptr<EVP_MD_CTX, EvpCtxFree>;
using EvpMd = std::unique_ptr<EVP_MD, EvpMdFree>;

class Sha256 {
public:
    // IO when the library cannot start a digest.
    static Result<Sha256> start();
    Sha256(Sha256&&) noexcept = default;
    Sha256& operator=(Sha256&&) noexcept = default;

    void update(const void* data, std::size_t size);
    // 64 lower-case hexadecimal digits; the state is used up.
    std::string finish_hex();

private:
    explicit Sha256(EvpCtx ctx) : ctx_(std::move(ctx)) {}
    EvpCtx ctx_;
};

struct HashedFile {
    std::string sha256;
    std::uint64_t size = 0;  // bytes read
};

// Hashes open files one after another with one reused block and one digest
// state, so hashing many small files costs no allocation or lookup per file.
class FileHasher {
public:
    FileHasher();

    // Reads `fd` to its end; a failed read is the IO error (reads are not repeated).
    Result<HashedFile> hash(int fd);

private:
    // Left uninitialised: a small file touches only the pages it is read into.
    std::unique_ptr<unsigned char[]> block_;
    EvpMd md_;
    EvpCtx ctx_;
};

}  // namespace orvex
