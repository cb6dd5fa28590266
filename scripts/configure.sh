#!/usr/bin/env bash
# Configures a build directory for Ninja: configure.sh <build directory> [cmake arguments...].
# A directory configured earlier with another generator loses its cache and is configured anew;
# whatever else it holds (a fuzzing corpus, say) stays.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
shift
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    rm -rf "$cache" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja "$@"
