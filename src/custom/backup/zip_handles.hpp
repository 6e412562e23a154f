#pragma once
// Owning handles for libzip objects, each from the line it is created, and the
// text of a libzip error.

#include <memory>
#include <string>

#include <zip.h>

namespace orvex {

// An archive that was not closed is discarded: nothing it would have written happens.
struct ZipArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// A source not (yet) handed to an archive.
struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;

// A zip_error_t that is finalised when it goes.
class ZipError {
public:
    ZipError() { zip_error_init(&error_); }
    ~ZipError() { zip_error_fini(&error_); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    zip_error_t* get() { return &error_; }
    int code() const { return error_.zip_err; }
    int system_code() const { return error_.sys_err; }
    std::string text() { return zip_error_strerror(&error_); }

private:
    zip_error_t error_{};
};

}  // namespace orvex
