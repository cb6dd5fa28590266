#!/usr/bin/env bash
# Builds everything and runs every test: the usage below says how. The system programs that host
# the module in the tests that the AddressSanitizer stage leaves out (pkcs11-tool, python3,
# openssl, ssh-keygen, NSS tools) are built without the sanitizers; the module's own test programs
# load it under them.
set -uo pipefail
[[ ${BASH_SOURCE[0]} == */* ]] && scripts=${BASH_SOURCE[0]%/*} || scripts=.
source "$scripts/common.sh"

usage() {
    cat <<'EOF'
usage: scripts/test.sh

Installs the packages, then builds and tests in three build directories:
  build/       everything with gcc, and every test;
  build-asan/  everything but the benchmarks with clang under AddressSanitizer and
               UndefinedBehaviorSanitizer, and every test but those where a system program built
               without the sanitizers hosts the module (ctest label "system-programs"); then each
               fuzz target of the same tree, run for 30 seconds (scripts/fuzz.sh);
  build-tsan/  the concurrency tests (ctest label "concurrency") under ThreadSanitizer.
Every stage runs even when an earlier one failed; a failing build or test, a sanitizer report from
any process a test starts, or a fuzzer finding makes the script fail at the end.

  -h, --help  print this and stop
EOF
}

take_no_arguments "$@"

# Most tests wait on servers, stand-ins and time-outs, so ctest runs three of them a core; a test
# that keeps processors busy runs alone (quillora_busy_tests in tests/CMakeLists.txt).
tests=$((3 * $(nproc)))
failed=()

stage() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

# Runs ctest in the build directory with the further arguments. Sanitizer reports go to files in
# build/sanitizer-reports (the sanitizer options below name it), so that a report of a child process
# whose exit status no test looks at still fails the run.
run_tests() {
    local build=$1
    shift
    local status=0
    ctest --test-dir "$build" --output-on-failure --parallel "$tests" --timeout 600 "$@" || status=$?
    if compgen -G "$build/sanitizer-reports/*" >/dev/null; then
        echo "Sanitizer reports:"
        cat "$build"/sanitizer-reports/*
        status=1
    fi
    return $status
}

# Some tests run the server as another user, whose reports must land here too.
fresh_reports() {
    rm -rf "$1/sanitizer-reports"
    mkdir -p "$1/sanitizer-reports"
    chmod 1777 "$1/sanitizer-reports"
}

stage "Packages"
"$root/scripts/install-packages.sh" || exit 1

stage "Ordinary build and every test"
build="$root/build"
if "$root/scripts/build.sh"; then
    run_tests "$build" || failed+=("ordinary tests")
else
    failed+=("ordinary build")
fi

stage "AddressSanitizer and UndefinedBehaviorSanitizer build (clang) and every test"
build="$root/build-asan"
asan_built=false
if CC=clang CXX=clang++ BUILD_DIR="$build" "$root/scripts/build.sh" -DQUILLORA_SANITIZER=address \
    -DQUILLORA_BUILD_BENCH=OFF; then
    asan_built=true
    fresh_reports "$build"
    # clang 14's runtime takes the 16 bytes before a dynamic TLS block that starts 16 bytes into a
    # page for a TLS header of glibc 2.19; under AddressSanitizer they are an allocation's header,
    # and the leak check at exit then scans from a made-up address and dies ("Tracer caught signal
    # 11"). A program that dlopens the module meets this whenever the block happens to be allocated
    # there, so the runtime leaves __tls_get_addr alone. The module's TLS is then not scanned for
    # pointers, which could only add a leak report, never hide one.
    ASAN_OPTIONS="log_path=$build/sanitizer-reports/asan:intercept_tls_get_addr=0" \
        UBSAN_OPTIONS="log_path=$build/sanitizer-reports/ubsan:print_stacktrace=1" \
        run_tests "$build" -LE system-programs || failed+=("AddressSanitizer tests")
else
    failed+=("AddressSanitizer build")
fi

stage "Fuzz targets of the AddressSanitizer build, 30 seconds each"
if $asan_built; then
    FUZZ_BUILD_DIR="$build" "$root/scripts/fuzz.sh" 30 || failed+=("fuzzing")
else
    failed+=("fuzzing")
fi

stage "ThreadSanitizer build and the concurrency tests"
build="$root/build-tsan"
if BUILD_DIR="$build" BUILD_TARGETS=concurrency-tests "$root/scripts/build.sh" -DQUILLORA_SANITIZER=thread \
    -DQUILLORA_BUILD_BENCH=OFF; then
    fresh_reports "$build"
    # Accesses made by uninstrumented libraries (libzmq, Poco, LevelDB, libstdc++) are not checked:
    # their own synchronisation, such as libzmq's lock-free pipes between its I/O thread and the
    # socket's thread, is invisible to ThreadSanitizer, so their memory accesses would only give
    # false reports.
    TSAN_OPTIONS="log_path=$build/sanitizer-reports/tsan:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1" \
        run_tests "$build" -L concurrency || failed+=("ThreadSanitizer tests")
else
    failed+=("ThreadSanitizer build")
fi

stage "Done"
if [ ${#failed[@]} -gt 0 ]; then
    printf 'Failed: %s\n' "${failed[@]}"
    exit 1
fi
echo "Every build, test and fuzz target passed."
