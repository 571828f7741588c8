#!/usr/bin/env bash
# The Package leg: makes dist/ (scripts/package.sh), installs the Debian package with apt,
# runs the installed send (the one on PATH) on the demo job to its end against a local SMTP
# sink, checks that its manual page renders without a warning, removes the package and checks
# that none of its files is left, and checks that SEND.EXE in the zip imports only Windows' own
# DLLs. Needs root (or sudo) for apt and the dependencies (scripts/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
python=/usr/bin/python3
package=parlendo-send

bash scripts/package.sh

work=$(mktemp -d)
sink=
cleanup() {
  [ -n "$sink" ] && kill "$sink" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    "${apt_get[@]}" remove -y -qq "$package" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "Package: $*" >&2; exit 1; }

# 1. Install it as a user would, with its dependencies.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  "${apt_get[@]}" remove -y -qq "$package" >/dev/null
fi
"${apt_get[@]}" install -y -qq ./dist/${package}_*.deb >/dev/null
[ "$(command -v send)" = /usr/bin/send ] || fail "send on PATH is $(command -v send), not /usr/bin/send"
send --version
send --version | grep -q '^OpenSSL .*unixODBC .*libidn2 .*libcurl ' || fail "--version names no libraries"

# 2. The demo job to its end against a local sink, made with the installed examples.
demo_dir=/usr/share/doc/$package/examples/demo
"$python" tools/smtp-sink.py --port 0 --maildir "$work/maildir" >"$work/sink.out" 2>"$work/sink.err" &
sink=$!
for _ in $(seq 100); do
  [ -s "$work/sink.out" ] && break
  sleep 0.1
done
port=$(head -n 1 "$work/sink.out")
[ -n "$port" ] || { cat "$work/sink.err" >&2; fail "the SMTP sink did not start"; }
sh "$demo_dir/make-demo.sh" "$work/demo" "$port"
status=0
send --plain --ini "$work/demo/Parlendo.ini" "$work/demo/data/outbox/1.job" >"$work/send.out" 2>&1 ||
  status=$?
tail -n 3 "$work/send.out"
[ "$status" -eq 0 ] || { cat "$work/send.out" >&2; fail "send ended with $status"; }
received=$(find "$work/maildir/new" -type f | wc -l)
members=$(tail -n +2 "$work/demo/members.csv" | wc -l)
[ "$received" -eq "$members" ] || fail "$received messages received, $members members"
[ -f "$work/demo/data/sent/1.job" ] || fail "the job was not filed into sent"
echo "Demo job: $received of $members members reached, job filed"

# 3. The other installed programs and files.
send-dkim-keygen --type ed25519 club.example news "$work/keys" | grep -q '^news._domainkey.club.example TXT' ||
  fail "send-dkim-keygen made no record"
bash -c "source /usr/share/bash-completion/completions/send && complete -p send" >/dev/null ||
  fail "the bash completion does not load"
[ "$(command -v parlendo)" = /usr/bin/parlendo ] || fail "parlendo is not installed in /usr/bin"
parlendo --version | grep -q '^parlendo ' || fail "parlendo --version says nothing"
# parlendo on the installed demo: its list's members, counted by status.
parlendo --ini "$work/demo/Parlendo.ini" members list "$work/demo/data/lists/demo.list" |
  grep -q . || fail "parlendo members list printed nothing"
bash -c "source /usr/share/bash-completion/completions/parlendo && complete -p parlendo" \
  >/dev/null || fail "parlendo's bash completion does not load"

# 4. The manual pages render without a warning: the pages as installed and as the package holds
# it (a machine that leaves manual pages out of packages, as slim containers do, still checks it).
dpkg-deb -x dist/${package}_*.deb "$work/deb"
pages=$(find "$work/deb/usr/share/man" -name '*.[15]*' 2>/dev/null)
for page in send.1 send.list.5 send.job.5 parlendo.1 send-dkim-keygen.1; do
  printf '%s\n' "$pages" | grep -q "/$page" || fail "the package holds no manual page $page"
done
warnings=
for page in $pages; do
  warnings+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || echo "man failed")
done
if [ -e /usr/share/man/man1/send.1.gz ]; then
  warnings+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings send 2>&1 >/dev/null || echo "man failed")
fi
[ -z "$warnings" ] || { echo "$warnings" >&2; fail "a manual page warns"; }
echo "Manual pages: each renders without a warning"

# 5. Removal leaves none of its files.
dpkg -L "$package" >"$work/files"
"${apt_get[@]}" remove -y -qq "$package" >/dev/null
left=()
while IFS= read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then left+=("$path"); fi
done <"$work/files"
[ -e "/usr/share/doc/$package" ] && left+=("/usr/share/doc/$package")
[ ${#left[@]} -eq 0 ] || fail "left after removal: ${left[*]}"
echo "Removal: all $(wc -l <"$work/files") paths of the package gone"

# 6. SEND.EXE imports only DLLs that come with Windows (it is linked statically otherwise), and
# not the HTTP Server API (httpapi.dll), which lets only administrators listen.
allowed=(advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll
  kernel32.dll msvcrt.dll normaliz.dll odbc32.dll ole32.dll oleaut32.dll rpcrt4.dll secur32.dll
  shell32.dll user32.dll uxtheme.dll winhttp.dll ws2_32.dll)
(cd "$work" && unzip -q "$root"/dist/SEND-*-win64.zip)
exe=$(find "$work" -name SEND.EXE | head -n 1)
[ -n "$exe" ] || fail "the zip holds no SEND.EXE"
for f in README-Windows.txt README.md examples/news.list examples/demo/demo_data.py; do
  [ -f "$(dirname "$exe")/$f" ] || fail "the zip holds no $f"
done
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || fail "no imports read from SEND.EXE"
for dll in $dlls; do
  printf '%s\n' "${allowed[@]}" | grep -qxF "$dll" || fail "SEND.EXE imports $dll, which Windows does not bring"
done
echo "SEND.EXE imports only system DLLs:" $dlls
(cd dist && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
echo "Package leg passed."
