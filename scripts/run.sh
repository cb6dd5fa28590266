#!/usr/bin/env bash
# The main job: installs the packages, builds what it runs (the server, the module, the companion and
# the demo, no test or benchmark) and walks one document through the whole road of a signature
# (server, companion, a loopback stand-in for the remote signing service, and pkcs11-tool signing
# through the module with openssl verifying), printing each step. The further arguments, joined by
# spaces, are the text to sign; with --serve first, the road stays up after enrolment and prints the
# commands with which programs of another terminal sign through the module, until Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-packages.sh"
BUILD_TARGETS=signature-road-demo "$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/testing/demo/signature-road-demo" "$@"
