#!/usr/bin/env bash
# The native tests of the headless core again, built into build-asan with AddressSanitizer
# and UndefinedBehaviorSanitizer: a read past a buffer, a use after free, a leak or
# undefined behaviour ends the test program that caused it, even when every result it
# checks looked right. No window program and no interface in this build.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
bash scripts/deps.sh

# Every sanitized program (the tests, and orvex-invoke and the update probe they start)
# reads these. Leak reports name their allocation; third-party leaks are suppressed
# in tests/sanitizers/lsan.supp, ours are not.
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$repo/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Debug: without optimisation this build compiles in about half the time of an optimised
# one, and the reports' stacks keep every frame. Line tables (-g1) are all the reports
# need to name file and line, and cost less to write than full debug information.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DORVEX_WERROR=ON -DORVEX_SANITIZE=ON -DORVEX_BUILD_DESKTOP=OFF
cmake --build build-asan
bash scripts/with-session-bus.sh ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
