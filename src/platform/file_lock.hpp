#pragma once
// Advisory locks between processes (flock(2)). A lock belongs to the open file, so
// a holder that dies releases it with its last descriptor: a lock left by a killed
// run never blocks the next one.

#include "core/unique_fd.hpp"
#include "platform/file_system.hpp"

namespace orvex {

enum class LockMode { Shared, Exclusive };

// Waits until the lock is granted. Changing the mode of a lock already held is not
// atomic: another holder may come in between.
SysResult<void> lock_file(int fd, LockMode mode);

// Without waiting: false when another open file holds a lock that conflicts. A
// change of mode that fails this way leaves no lock held at all.
SysResult<bool> try_lock_file(int fd, LockMode mode);

}  // namespace orvex
