#!/usr/bin/env bash
# Makes the RSA keys and certificates that the core tests read: the usage below says how.
set -euo pipefail
[[ ${BASH_SOURCE[0]} == */* ]] && scripts=${BASH_SOURCE[0]%/*} || scripts=.
source "$scripts/common.sh"

usage() {
    cat <<'EOF'
usage: scripts/make-core-fixtures.sh

Makes new RSA keys and certificates with the openssl command, in place of those that the core
tests read in testing/fixtures/core. The files are committed and the tests never call openssl
themselves: run it only to make them anew.
  keys:  <name>.pem (for the OpenSSL oracle) and <name>.hex (n, e, d, p, q, dP, dQ, qInv)
  certs: <name>.der and <name>.slices (hex of the serial-number, issuer and subject elements)

  -h, --help  print this and stop
EOF
}

take_no_arguments "$@"

out="$root/testing/fixtures/core"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Key parameters in hex, one "name=value" line each, in the order of the PKCS#1 structure.
key_hex() {
    openssl pkey -in "$1" -outform DER | openssl asn1parse -inform DER |
        python3 -c '
import sys
names = ["version", "n", "e", "d", "p", "q", "dP", "dQ", "qInv"]
values = [l.rsplit(":", 1)[1].strip().lower() for l in sys.stdin if "INTEGER" in l]
for name, value in list(zip(names, values))[1:]:
    print(f"{name}={value}")'
}

make_key() {  # name bits exponent
    openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -pkeyopt "rsa_keygen_pubexp:$3" \
        -out "$out/$1.pem" 2>/dev/null
    key_hex "$out/$1.pem" >"$out/$1.hex"
}

make_key rsa2048_e3 2048 3
make_key rsa2048_e4097 2048 4097
make_key rsa2048_e65537 2048 65537
make_key rsa1024 1024 65537

# The 1024-bit key with its primes exchanged: dP and dQ swap, qInv becomes p^-1 mod q.
python3 - "$out/rsa1024.hex" >"$out/rsa1024_swapped.hex" <<'PY'
import sys
k = dict(line.strip().split("=") for line in open(sys.argv[1]))
v = {name: int(value, 16) for name, value in k.items()}
swapped = dict(v, p=v["q"], q=v["p"], dP=v["dQ"], dQ=v["dP"], qInv=pow(v["p"], -1, v["q"]))
for name in ["n", "e", "d", "p", "q", "dP", "dQ", "qInv"]:
    print(f"{name}={swapped[name]:x}")
PY

cat >"$work/ext.cnf" <<'CNF'
[ req ]
distinguished_name = dn
string_mask = default
[ dn ]
[ ca_critical ]
basicConstraints = critical, CA:TRUE
[ ca_plain ]
basicConstraints = CA:TRUE
[ end_entity ]
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = 1.3.6.1.4.1.311.20.2.2
CNF

# Serial number, issuer and subject elements as openssl asn1parse shows them (depth 2 of the
# certificate; the explicit version, when present, comes first).
slices() {
    openssl asn1parse -inform DER -in "$1" | python3 -c '
import re, sys
der = open(sys.argv[1], "rb").read()
items = []
for line in sys.stdin:
    m = re.match(r"\s*(\d+):d=(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+\w+:\s*(.*)", line)
    if m and m.group(2) == "2":
        off, hl, l = int(m.group(1)), int(m.group(3)), int(m.group(4))
        items.append((m.group(5).strip(), der[off:off + hl + l].hex()))
if items[0][0].startswith("cont [ 0 ]"):
    items = items[1:]
print("serial=" + items[0][1])
print("issuer=" + items[2][1])
print("subject=" + items[4][1])' "$1"
}

cert() {  # name; the certificate is already in $work/<name>.pem
    openssl x509 -in "$work/$1.pem" -outform DER -out "$out/$1.der"
    slices "$out/$1.der" >"$out/$1.slices"
}

ca_key="$work/ca.pem"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$ca_key" 2>/dev/null

for kind in ca_critical ca_plain; do
    openssl req -new -x509 -config "$work/ext.cnf" -extensions "$kind" -key "$ca_key" -days 3650 \
        -subj "/O=Quillora Test/CN=Quillora Test CA" -out "$work/$kind.pem"
    cert "$kind"
done

# v3 end-entity certificate on the 2048-bit e=65537 key, issued by the critical CA.
openssl req -new -config "$work/ext.cnf" -key "$out/rsa2048_e65537.pem" \
    -subj "/O=Quillora Test/CN=Card Holder" -out "$work/ee.csr"
openssl x509 -req -in "$work/ee.csr" -CA "$work/ca_critical.pem" -CAkey "$ca_key" -set_serial 0x1234567890 \
    -days 365 -extfile "$work/ext.cnf" -extensions end_entity -out "$work/end_entity.pem" 2>/dev/null
cert end_entity

# v1 certificate: signed without any extensions.
openssl x509 -req -in "$work/ee.csr" -CA "$work/ca_critical.pem" -CAkey "$ca_key" -set_serial 7 -days 365 \
    -out "$work/v1.pem" 2>/dev/null
cert v1

# Same name in both fields, issuer as PrintableString (from the CA below), subject as UTF8String.
openssl req -new -x509 -config "$work/ext.cnf" -extensions ca_plain -key "$ca_key" -days 3650 \
    -subj "/CN=Same Name" -out "$work/printable_ca.pem"
sed 's/string_mask = default/string_mask = utf8only/' "$work/ext.cnf" >"$work/utf8.cnf"
openssl req -new -config "$work/utf8.cnf" -key "$ca_key" -subj "/CN=Same Name" -out "$work/utf8.csr"
openssl x509 -req -in "$work/utf8.csr" -CA "$work/printable_ca.pem" -CAkey "$ca_key" -set_serial 9 -days 365 \
    -out "$work/mixed_strings.pem" 2>/dev/null
cert mixed_strings

echo "fixtures written to $out"
