#!/usr/bin/env bash
# Creates a DKIM key pair with the openssl command and prints the DNS TXT record to publish.
#
#   tools/dkim-keygen.sh [--type rsa|ed25519] [--bits N] DOMAIN SELECTOR OUTPUT_DIR
#
# Writes OUTPUT_DIR/SELECTOR.private.pem (the private key for [DKIM] KEYFILE, readable by its
# owner only) and OUTPUT_DIR/SELECTOR.txt (the record), and prints the record:
#   SELECTOR._domainkey.DOMAIN TXT "v=DKIM1; k=rsa; p=..." ["..."]
# RSA keys are 2048 bits unless --bits says otherwise (at least 1024, RFC 8301); an Ed25519
# key (RFC 8463) is published as its 32 raw bytes. Publish an RSA record beside an Ed25519
# one under another selector if receivers that cannot check Ed25519 matter.
set -euo pipefail

# The name it was started by: send-dkim-keygen once installed.
name=$(basename "$0")
usage="usage: $name [--type rsa|ed25519] [--bits N] DOMAIN SELECTOR OUTPUT_DIR"

help() {
  cat <<EOF
$usage

Creates a DKIM key pair with the openssl command and prints the DNS TXT record to publish.
Writes OUTPUT_DIR/SELECTOR.private.pem (the private key for the list's [DKIM] KEYFILE,
readable by its owner only) and OUTPUT_DIR/SELECTOR.txt (the record), and prints the record:
  SELECTOR._domainkey.DOMAIN TXT "v=DKIM1; k=rsa; p=..." ["..."]

  --type rsa|ed25519  the key's kind (default rsa)
  --bits N            an RSA key's size, at least 1024 (default 2048)
  -h, --help          this text

Publish an RSA record beside an Ed25519 one under another selector if receivers that cannot
check Ed25519 matter. Exit status: 0 done, 2 wrong arguments or the key exists already.
See send-dkim-keygen(1) and send.list(5), DKIM SIGNING.
EOF
}

type=rsa
bits=2048
while [ $# -gt 0 ]; do
  case "$1" in
    --type) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; type="$2"; shift 2 ;;
    --bits) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; bits="$2"; shift 2 ;;
    -h|--help) help; exit 0 ;;
    --) shift; break ;;
    -*) echo "unknown option: $1" >&2; echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 3 ]; then
  echo "$usage" >&2
  exit 2
fi
domain="$1" selector="$2" dir="$3"
label='^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$'
for name in "$domain" "$selector"; do
  IFS=. read -r -a labels <<< "$name"
  for l in "${labels[@]}"; do
    [[ "$l" =~ $label ]] || { echo "not a domain name: $name" >&2; exit 2; }
  done
done
case "$type" in
  rsa)
    [[ "$bits" =~ ^[0-9]+$ ]] && [ "$bits" -ge 1024 ] || { echo "RSA keys need at least 1024 bits" >&2; exit 2; } ;;
  ed25519) ;;
  *) echo "--type is rsa or ed25519" >&2; exit 2 ;;
esac

mkdir -p "$dir"
key="$dir/$selector.private.pem"
[ -e "$key" ] && { echo "$key exists; choose another selector or folder" >&2; exit 2; }
umask 077
if [ "$type" = rsa ]; then
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$bits" -out "$key" 2>/dev/null
  # RFC 6376 section 3.6.1: p= is the base64 of the DER SubjectPublicKeyInfo.
  public=$(openssl pkey -in "$key" -pubout -outform DER | base64 -w0)
else
  openssl genpkey -algorithm ED25519 -out "$key"
  # RFC 8463 section 4.2: p= is the base64 of the 32-byte public key itself, the end of the
  # DER SubjectPublicKeyInfo.
  public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w0)
fi
# A TXT string holds at most 255 bytes (RFC 1035 section 3.3); a longer record is given as
# several quoted strings, which the receiver joins without a blank (RFC 6376 section 3.6.2.2).
text="v=DKIM1; k=$type; p=$public"
strings=""
while [ -n "$text" ]; do
  strings="$strings${strings:+ }\"${text:0:255}\""
  text="${text:255}"
done
record="$selector._domainkey.$domain TXT $strings"
printf '%s\n' "$record" > "$dir/$selector.txt"
printf '%s\n' "$record"
