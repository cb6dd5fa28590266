#!/usr/bin/env bash
# Installs the Debian packages that the project needs: the usage below says how.
set -euo pipefail
[[ ${BASH_SOURCE[0]} == */* ]] && scripts=${BASH_SOURCE[0]%/*} || scripts=.
source "$scripts/common.sh"

usage() {
    cat <<'EOF'
usage: scripts/install-packages.sh

Installs the Debian packages listed in scripts/packages.txt that are not installed yet, with
apt-get (through sudo when not run as root). The scripts that build run it first.

  -h, --help  print this and stop
EOF
}

take_no_arguments "$@"

mapfile -t packages < <(grep -v -E '^\s*(#|$)' "$root/scripts/packages.txt")
# A line "<package> <status>" for each listed package that dpkg knows, from one call, which fails
# when it knows one not.
known=$'\n'$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)$'\n'
missing=()
for package in "${packages[@]}"; do
    [[ $known == *$'\n'"$package install ok installed"$'\n'* ]] || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "Every package of scripts/packages.txt is installed."
    exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
