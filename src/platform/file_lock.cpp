/*
 * Wraps flock(2) so that a signal arriving during the call restarts it instead of surfacing as an
 * error.
 */
#include "platform/file_lock.hpp"

#include <cerrno>

#include <sys/file.h>

namespace orvex {

namespace {

int operation_of(LockMode mode) { return mode == LockMode::Shared ? LOCK_SH : LOCK_EX; }

}  // namespace

SysResult<void> lock_file(int fd, LockMode mode) {
    while (::flock(fd, operation_of(mode)) != 0) {
        if (errno != EINTR) return std::unexpected(SystemError::from_errno(errno));
    }
    return {};
}

SysResult<bool> try_lock_file(int fd, LockMode mode) {
    while (::flock(fd, operation_of(mode) | LOCK_NB) != 0) {
        // A conflicting lock is an expected answer, so it comes back as false and leaves the error
        // side for real failures.
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(SystemError::from_errno(errno));
    }
    return true;
}

}  // namespace orvex
