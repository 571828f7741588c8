#!/usr/bin/env bash
# Makes a throw-away certificate authority and server certificates for TLS tests and the demo
# (openssl command line, EC P-256 keys, 30 days):
#   ca.pem               the authority (give it to a list as TLSCAFILE)
#   server.pem/.key      signed by it, for localhost and 127.0.0.1
#   wronghost.pem/.key   signed by it, for wrong.example only
#   untrusted.pem/.key   self-signed, for localhost and 127.0.0.1
#
#   bash tools/make-test-ca.sh DIR
set -euo pipefail
dir=${1:?usage: make-test-ca.sh DIR}
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# Whether both halves of the certificate's ECDSA signature (r and s) take all 32 bytes. Wine's
# chain engine rejects a signature with a shorter one, about one in 128, as not valid: the
# Windows tests would then fail the handshake of a good certificate now and then.
full_signature() {
  local offset
  offset=$(openssl asn1parse -in "$1" | awk '/BIT STRING/ {o=$1} END {sub(/:.*/, "", o); print o}')
  openssl asn1parse -in "$1" -strparse "$offset" |
    awk -F: '/INTEGER/ {if (length($NF) < 64) short=1} END {exit short}'
}

# Runs the signing command until its certificate ($1) has a full signature: each signature is
# drawn anew.
sign_fully() {
  local out=$1
  shift
  for _ in $(seq 50); do
    "$@" 2>/dev/null
    full_signature "$out" && return 0
  done
  echo "make-test-ca.sh: no full-length signature for $out in 50 tries" >&2
  return 1
}

key ca.key
sign_fully ca.pem openssl req -x509 -new -key ca.key -out ca.pem -days 30 \
  -subj "/CN=SEND Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"

# signed NAME SAN: a server certificate signed by the authority
signed() {
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$2" \
    "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >"$1.ext"
  sign_fully "$1.pem" openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days 30 -extfile "$1.ext" -out "$1.pem"
  rm -f "$1.csr" "$1.ext"
}

signed server "DNS:localhost,IP:127.0.0.1"
signed wronghost "DNS:wrong.example"

key untrusted.key
sign_fully untrusted.pem openssl req -x509 -new -key untrusted.key -out untrusted.pem -days 30 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
