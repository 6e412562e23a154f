/*
 * Flushes the C output streams by hand, because _exit skips that.
 */
#include "platform/process_end.hpp"

#include <cstdio>

#include <unistd.h>

namespace orvex {

void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace orvex
