#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer configuration (clang with
# AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets included) and runs
# every test. Usage: ./test.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh --test

jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
ctest --preset asan -j "$jobs" --timeout 600 "$@"
