#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (libFuzzer runtime for clang)
  clang libclang-rt-14-dev
  # data source: unixODBC, the SQLite3 driver, psqlODBC and a PostgreSQL server for tests
  unixodbc unixodbc-dev libsqliteodbc sqlite3 odbc-postgresql postgresql
  # real SMTP peer and the MIME parser used by the peer checks
  python3 python3-aiosmtpd
  # a second MIME parser for the peer checks: Perl's MIME-tools
  libmime-tools-perl
  # TLS of the mail transport (OpenSSL), and the openssl tool that makes the test certificates
  libssl-dev openssl
  # the two DKIM verifiers of the signing tests (Ed25519 in Python's dkim needs nacl)
  python3-dkim python3-nacl opendkim-tools
  # command line of the send program
  libcli11-dev
  # manual pages: go-md2man turns docs/*.md into roff; man-db and groff-base check that they render
  go-md2man man-db groff-base
  # internationalised addresses: IDNA domains (libidn2) and NFC (libunistring)
  libidn2-dev libunistring-dev
  # OAuth sign-in: HTTPS requests (libcurl)
  libcurl4-openssl-dev
  # the OAuth 2.0 client reads its providers' JSON replies with nlohmann-json (header-only, also
  # used by the Windows cross build)
  nlohmann-json3-dev
  # GMime: parlendo reads saved messages (.eml) with it; also the benchmark's encoder peer
  libgmime-3.0-dev pkg-config
  # parlendo serve: HTTP with libmicrohttpd; its end-to-end tests use curl and a headless
  # Chromium driven through Selenium
  libmicrohttpd-dev curl chromium chromium-driver python3-selenium
  # Windows cross build (posix thread model for std::thread), Wine with its fonts to run it on
  # a virtual display, and the screenshot tools of the Windows leg
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xauth
  x11-apps imagemagick xdotool
  # packages of a release (scripts/package.sh): CPack's DEB generator takes Depends from
  # dpkg-shlibdeps (dpkg-dev), lintian checks the package, man renders its manual page, unzip
  # opens the Windows zip
  dpkg-dev lintian man-db groff-base unzip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Postfix for its test programs, smtp-sink (a peer that announces PIPELINING) and smtp-source,
# and for the private instances the end-to-end tests start from folders of their own (its
# daemons, and the postfix user and postdrop group the package creates). Installed with "No
# configuration", so the machine's own mail system is neither set up nor started.
need_postfix=0
for program in /usr/sbin/smtp-sink /usr/sbin/smtp-source /usr/sbin/postfix \
  /usr/lib/postfix/sbin/postlogd; do
  if [ ! -x "$program" ]; then need_postfix=1; fi
done
if ! getent passwd postfix >/dev/null || ! getent group postdrop >/dev/null; then need_postfix=1; fi
# Dovecot for the private authentication server of the Postfix instances with SASL (dovecot -c
# with a configuration of their own; its dovecot and dovenull users come with the package), and
# its POP3 server for the list mailbox that parlendo returns reads (dovecot-pop3d).
# Installed without starting the machine's own Dovecot, which the tests never use.
need_dovecot=0
for package in dovecot-core dovecot-pop3d; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    need_dovecot=1
  fi
done
[ ${#missing[@]} -eq 0 ] && [ "$need_postfix" -eq 0 ] && [ "$need_dovecot" -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run (an unattended upgrade on a fresh machine) holds the lock for a while.
apt_wait=(-o DPkg::Lock::Timeout=300)
"${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "$need_postfix" -eq 1 ]; then
  echo "postfix postfix/main_mailer_type select No configuration" | "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends postfix
fi
if [ "$need_dovecot" -eq 1 ]; then
  # policy-rc.d answering 101 keeps the package's scripts from starting the service (with
  # init scripts and with systemd alike); one the machine has already is left as it is.
  policy=/usr/sbin/policy-rc.d
  added_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    added_policy=1
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends dovecot-core \
    dovecot-pop3d
  if [ "$added_policy" -eq 1 ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
    trap - EXIT
  fi
  # Nor does it start with the machine.
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now dovecot.service dovecot.socket >/dev/null 2>&1 || true
  elif command -v update-rc.d >/dev/null; then
    "${sudo_cmd[@]}" update-rc.d dovecot disable >/dev/null 2>&1 || true
  fi
fi
