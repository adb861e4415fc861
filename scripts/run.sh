#!/usr/bin/env bash
# Installs what is missing, builds the agent into build/ and starts it.
# Arguments go to the agent (for example --selftest, or --tool system_info).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVC_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" --target vostrel-connect
exec build/vostrel-connect "$@"
