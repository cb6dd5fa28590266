#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR): every target, or those named in
# $BUILD_TARGETS. Further arguments go to cmake's configure step. The tree is built at -O1 with line
# tables: a failing test's backtrace still has its lines, and it compiles in two thirds of the time
# of -O2 with full debug information.
set -euo pipefail
[[ ${BASH_SOURCE[0]} == */* ]] && scripts=${BASH_SOURCE[0]%/*} || scripts=.
source "$scripts/common.sh"
build=${BUILD_DIR:-$root/build}
flags="-O1 -g1 -DNDEBUG"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" "$@"
targets=()
for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
