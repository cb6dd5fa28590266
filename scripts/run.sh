#!/usr/bin/env bash
# The main job, the road of a signature end to end: the usage below says what it does. The options
# are read here, before anything is installed or built; the demo program gets the mode and the text.
set -euo pipefail
[[ ${BASH_SOURCE[0]} == */* ]] && scripts=${BASH_SOURCE[0]%/*} || scripts=.
source "$scripts/common.sh"

usage() {
    cat <<'EOF'
usage: scripts/run.sh [--serve] [--] [TEXT...]

Walks a document through the road of a signature and prints each step: a loopback stand-in for
the remote signing service, the Corvant server, the companion enrolling an account and approving
signature requests, then pkcs11-tool signing the document through the PKCS#11 module with RSA
PKCS#1 v1.5 and RSA-PSS, and openssl verifying both signatures. The exit status is 0 when every
step succeeded. It first installs the packages it needs and builds what it runs.

  TEXT...     the document to sign: the words joined by spaces (a sentence of the demo's own
              when there are none)
  --serve     instead of signing, keep the road up after enrolment and print the commands with
              which programs of another terminal sign the document through the module; Ctrl-C
              stops everything it started
  --          the words after it are text, also those that start with "-"
  -h, --help  print this and stop

Options may come before, between or after the words of the text.
EOF
}

mode=walk
text=()
while [ $# -gt 0 ]; do
    case $1 in
        --serve) mode=serve ;;
        --)
            shift
            text+=("$@")
            break
            ;;
        -?*) answer_option "$1" ;;
        *) text+=("$1") ;;
    esac
    shift
done

"$root/scripts/install-packages.sh"
BUILD_TARGETS=signature-road-demo "$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/testing/demo/signature-road-demo" "$mode" "${text[*]}"
