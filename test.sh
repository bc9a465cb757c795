#!/usr/bin/env bash
# Builds Splicor and runs every test (core, command line, window, real AVI files).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ensure_packages
build_project
ctest --test-dir build --output-on-failure -j2
