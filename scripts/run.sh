#!/usr/bin/env bash
# The main job: installs the packages, builds the project and runs the Corvant server in the
# foreground, with the configuration shipped beside it. Ctrl-C stops it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-packages.sh"
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/Corvant/Corvant"
