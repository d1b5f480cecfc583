#!/usr/bin/env bash
# Installs what is missing, builds (build/), and runs the main job on a fresh simulated host.
#
# The host's state lives in a new temporary folder (WINHOST_ROOT), removed afterwards unless
# WINHOST_KEEP_ROOT is set; the machine description is the bundled sample unless WINHOST_MACHINE
# names another.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DTORNEL_WERROR=ON >/dev/null
cmake --build build

host=$(mktemp -d "${TMPDIR:-/tmp}/winhost-run-XXXXXX")
if [[ -z "${WINHOST_KEEP_ROOT:-}" ]]; then
  trap 'rm -rf "$host"' EXIT
fi
export WINHOST_ROOT="$host"

echo "run: simulated host at $WINHOST_ROOT"
echo "run: the services are not part of this build yet; showing the simulated server that the"
echo "run: platform answers for (winhost machine):"
echo
build/bin/winhost machine
