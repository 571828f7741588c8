#!/usr/bin/env bash
# Makes the private keys the signing tests read, with the openssl command, into DIR, and the
# signatures openssl makes with them over data.txt (RSASSA-PKCS1-v1_5 and Ed25519 are both
# deterministic, so another implementation must give the same bytes). Never committed.
#
#   tests/support/make-test-keys.sh DIR
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
[ -f done ] && exit 0
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.pem 2>/dev/null
openssl genrsa -traditional -out rsa1024-pkcs1.pem 1024 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out rsa512.pem 2>/dev/null
openssl genpkey -algorithm ED25519 -out ed25519.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes256 -pass pass:secret \
  -out encrypted.pem 2>/dev/null
printf 'not a key\n' > notakey.pem
printf 'dkim-signature:v=1; a=rsa-sha256; b=' > data.txt
openssl dgst -sha256 -sign rsa2048.pem -out rsa2048.sig data.txt
openssl dgst -sha256 -sign rsa1024-pkcs1.pem -out rsa1024-pkcs1.sig data.txt
openssl pkeyutl -sign -inkey ed25519.pem -rawin -in data.txt -out ed25519.sig
touch done
