#!/usr/bin/env bash
# Configures and builds the project: the usage below says how. The tree is built at -O1 with line
# tables: a failing test's backtrace still has its lines, and it compiles in two thirds of the time
# of -O2 with full debug information.
set -euo pipefail
[[ ${BASH_SOURCE[0]} == */* ]] && scripts=${BASH_SOURCE[0]%/*} || scripts=.
source "$scripts/common.sh"

usage() {
    cat <<'EOF'
usage: scripts/build.sh [-DNAME=VALUE...]

Configures and builds the project into build/ (or $BUILD_DIR): every target, or those named in
$BUILD_TARGETS, separated by spaces. It installs no packages: scripts/install-packages.sh does.

  -DNAME=VALUE  a cache entry of cmake's configure step, such as -DQUILLORA_SANITIZER=address
                (-D NAME=VALUE too)
  -h, --help    print this and stop
EOF
}

for argument in "$@"; do
    case $argument in
        -D*) ;;
        -?*) answer_option "$argument" ;;
    esac
done

build=${BUILD_DIR:-$root/build}
flags="-O1 -g1 -DNDEBUG"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" "$@"
targets=()
for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
