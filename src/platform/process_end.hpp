#pragma once
// Ending the program from anywhere in it.

namespace orvex {

// Flushes standard output and error, then ends the process with `code` at once.
// Worker threads may still be in a transfer or a disk wait; nothing of theirs needs
// unwinding, and waiting for them would hold a finished program open.
[[noreturn]] void end_process(int code);

}  // namespace orvex
