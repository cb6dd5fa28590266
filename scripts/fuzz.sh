#!/usr/bin/env bash
# Fuzzes the readers of outside input: the usage below says how. $FUZZ_BUILD_DIR names a clang
# AddressSanitizer tree that the caller configured (scripts/test.sh passes build-asan/).
set -euo pipefail
[[ ${BASH_SOURCE[0]} == */* ]] && scripts=${BASH_SOURCE[0]%/*} || scripts=.
source "$scripts/common.sh"

usage() {
    cat <<'EOF'
usage: scripts/fuzz.sh [SECONDS]

Runs each fuzz target for SECONDS, a whole number above 0 (30 when none is given), starting from
its seed corpus in fuzz/corpus/<target>. The targets are built with clang into build-fuzz/, or
taken from the clang AddressSanitizer tree that $FUZZ_BUILD_DIR names. The inputs a run adds are
kept in <tree>/corpus/<target>; a crash, sanitizer report, leak or time-out fails the command and
leaves its input in <tree>/findings/<target>/.

  -h, --help  print this and stop
EOF
}

seconds=30
if [ $# -gt 1 ]; then refuse "one argument at most, the seconds"; fi
if [ $# -eq 1 ]; then
    case $1 in -?*) answer_option "$1" ;; esac
    [[ $1 =~ ^[1-9][0-9]*$ ]] || refuse "the seconds are a whole number above 0, not \"$1\""
    seconds=$1
fi

if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
    build=$FUZZ_BUILD_DIR
else
    build=$root/build-fuzz
    "$root/scripts/install-packages.sh"
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLORA_SANITIZER=address -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target fuzzers

# Runs one target on a copy of its seeds, then prints its line of results, or the end of its log
# when it failed.
fuzz_target() {
    local target=$1 seeds=$2
    local corpus="$build/corpus/$target" findings="$build/findings/$target" log="$build/logs/$target.log"
    mkdir -p "$corpus" "$findings"
    if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1; then
        local runs speed corp
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        corp=$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -n 1 | cut -d' ' -f2)
        echo "$target: $runs runs, $speed executions per second, corpus $corp (inputs/size)"
    else
        echo "$target: FAILED, see $log and $findings"
        tail -n 60 "$log"
        return 1
    fi
}

# A libFuzzer run keeps one processor busy, so the targets run side by side, one a processor, each
# for its full time; their results are printed in the targets' order.
mkdir -p "$build/logs"
targets=()
pids=()
for seeds in "$root"/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    fuzz_target "$target" "$seeds" >"$build/logs/$target.result" 2>&1 &
    targets+=("$target")
    pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || failed+=("${targets[$i]}")
    cat "$build/logs/${targets[$i]}.result"
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz targets with findings: ${failed[*]}"
    exit 1
fi
