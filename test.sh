#!/usr/bin/env bash
# Builds Splicor and runs every test (core, command line, window, real AVI files).
# With --sanitize: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/; not the install and package checks, which test the packaging, not the code), then the tests that run jobs on their thread under ThreadSanitizer
# (build-tsan/).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ensure_packages
if [ "${1:-}" = "--sanitize" ]; then
  build_sanitized
  supp="$PWD/tests/sanitizers"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j2 -LE '^(install|package)$'
  TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j2 -L "^${tsan_label}\$"
  exit 0
fi
build_project
ctest --test-dir build --output-on-failure -j2
