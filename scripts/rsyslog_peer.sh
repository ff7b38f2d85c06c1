#!/usr/bin/env bash
# A private rsyslog for the tests that forward through it: Debian's rsyslog and
# rsyslog-gnutls unpacked into build/peers/rsyslog/, never installed. An apt
# install would register (and may start) the system's syslog service; this
# copy only runs when a test starts it, with a configuration of its own.
# Installs with apt only the libraries those two packages need, and only
# those that are missing.
#
# Run as root on Debian 12. Prints, on standard output only:
#   RSYSLOGD=<path to rsyslogd>
#   RSYSLOG_MODDIR=<its module folder>
# Everything else goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(rsyslog rsyslog-gnutls)
dest="$PWD/build/peers/rsyslog"
export DEBIAN_FRONTEND=noninteractive

# The Depends of the versions apt would take, as package names: version
# constraints dropped, and the first of any alternatives.
depends() {
  apt-cache show --no-all-versions "${packages[@]}" 2>/dev/null |
    sed -n 's/^Depends: //p' | tr ',' '\n' |
    sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | sort -u
}

deps=$(depends)
if [ -z "$deps" ]; then
  apt-get -o DPkg::Lock::Timeout=300 update -q >&2
  deps=$(depends)
fi
[ -n "$deps" ] || { echo "rsyslog_peer: apt knows no ${packages[*]}" >&2; exit 1; }

# Only the plain libraries; rsyslog-gnutls's dependency on rsyslog itself is
# met by unpacking both.
missing=()
for p in $deps; do
  case "$p" in
    lib* | zlib*) ;;
    *) continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "rsyslog_peer: installing ${missing[*]}" >&2
  apt-get install -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}" >&2
fi

if [ ! -x "$dest/usr/sbin/rsyslogd" ] || [ -z "$(find "$dest" -name lmnsd_gtls.so -print -quit)" ]; then
  # apt-get download fetches as the _apt user: the folder must be theirs.
  debs=$(mktemp -d)
  trap 'rm -rf "$debs" "$dest.new"' EXIT
  chown _apt "$debs"
  (cd "$debs" && apt-get download -qq "${packages[@]}" >&2)
  # Unpacked beside the destination and moved into place whole, so that a
  # broken run never leaves a half copy that a later run takes as done.
  rm -rf "$dest.new"
  mkdir -p "$dest.new"
  for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$dest.new"
    echo "rsyslog_peer: unpacked $(basename "$deb")" >&2
  done
  rm -rf "$dest"
  mv "$dest.new" "$dest"
fi

moddir=$(dirname "$(find "$dest" -name lmnsd_gtls.so -print -quit)")
echo "RSYSLOGD=$dest/usr/sbin/rsyslogd"
echo "RSYSLOG_MODDIR=$moddir"
