#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
daxren_install_deps
daxren_build
cd build
ctest --output-on-failure -j2
