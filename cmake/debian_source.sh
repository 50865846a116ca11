#!/usr/bin/env bash
# Puts the sources of one of Debian's source packages into DEST, for a build that compiles them for
# another system (the WebAssembly build's zlib, so that it deflates byte for byte as the native tool
# does; libdeflate for the Windows and WebAssembly builds): those of the installed BINARY package's
# version first, then each other version the package sources serve, newest first (a security
# update's sources are not always served). Prints the version used; DEST/.version records it,
# DEST/.installed the BINARY version it was chosen for. FILE... are files of the package that DEST
# must hold to count as fetched. Makes deb-src entries from the machine's own package sources when it
# has none (as root). The configure steps of those builds run it.
# Usage: cmake/debian_source.sh SOURCE BINARY DEST FILE...   (e.g. zlib zlib1g DEST deflate.c zlib.h)
set -Eeuo pipefail
usage="usage: cmake/debian_source.sh SOURCE BINARY DEST FILE..."
package=${1:?$usage}
binary=${2:?$usage}
dest=${3:?$usage}
shift 3
(($# > 0)) || { echo "$usage" >&2; exit 2; }
marks=("$@")
me=cmake/debian_source.sh

fail() {
  echo "$me: error: $1" >&2
  [[ -z ${2:-} ]] || echo "  to mend: $2" >&2
  exit 1
}
trap 'echo "$me: error: \"$BASH_COMMAND\" (line $LINENO) exited with status $?" >&2' ERR

command -v dpkg-query >/dev/null || fail "no dpkg-query: the $package sources come from Debian's packages" \
  "build on Debian, or give the build a folder of $package's sources (see README)"
installed=$(dpkg-query -W -f='${source:Version}' "$binary" 2>&1) ||
  fail "$binary is not installed ($installed)" "apt-get install $binary"
holds_package() {
  local mark
  for mark in "${marks[@]}"; do
    [[ -f $dest/$mark ]] || return 1
  done
}
if holds_package && [[ -f $dest/.version && "$(cat "$dest/.installed" 2>&1)" == "$installed" ]]; then
  echo "-- $package $(cat "$dest/.version") sources already in $dest ($binary $installed installed)"
  exit 0
fi
command -v dpkg-source >/dev/null || fail "no dpkg-source, which unpacks a source package" "apt-get install dpkg-dev"

# deb-src entries made from the deb entries, when apt knows no source package of $package.
versions() {
  apt-cache madison "$package" 2>&1 | awk -F'|' '$3 ~ / Sources$/ { gsub(/ /, "", $2); print $2 }' | sort -u
}
if [[ -z $(versions) ]]; then
  ((EUID == 0)) || fail "apt knows no source package $package (no deb-src entries), and only root adds them" \
    "as root, add a deb-src entry for each deb entry in /etc/apt/ and run apt-get update"
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    entry=/etc/apt/sources.list.d/kvsavetool-deb-src.sources
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$entry"
  elif [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
    entry=/etc/apt/sources.list.d/kvsavetool-deb-src.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$entry"
  else
    fail "no deb entries in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list to make deb-src entries from" \
      "add a deb-src entry for Debian's main archive and run apt-get update"
  fi
  echo "-- wrote $entry (deb-src entries of the machine's package sources); apt-get update"
  log=$(mktemp)
  apt-get update >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get update failed" "check the network and $entry"; }
  rm -f "$log"
  [[ -n $(versions) ]] || fail "apt serves no source package $package even with $entry" "check $entry"
fi

# The installed version, then the others, newest first.
candidates=("$installed")
while read -r version; do
  [[ $version == "$installed" ]] && continue
  for ((i = 1; i < ${#candidates[@]}; i++)); do
    if dpkg --compare-versions "$version" gt "${candidates[i]}"; then break; fi
  done
  candidates=("${candidates[@]:0:i}" "$version" "${candidates[@]:i}")
done < <(versions)

fetch=$dest.fetch
for version in "${candidates[@]}"; do
  rm -rf "$fetch"
  mkdir -p "$fetch"
  if (cd "$fetch" && apt-get source "$package=$version" >log 2>&1); then
    rm -rf "$dest"
    mv "$fetch"/"$package"-*/ "$dest"
    # The files keep the package's times, older than objects compiled from another version.
    find "$dest" -type f -exec touch {} +
    rm -rf "$fetch"
    echo "$version" >"$dest/.version"
    echo "$installed" >"$dest/.installed"
    if [[ $version == "$installed" ]]; then
      echo "-- $package $version sources (of the installed $binary) in $dest"
    else
      echo "-- $package $version sources in $dest, not those of the installed $binary $installed (not fetched)"
    fi
    exit 0
  fi
  why=$(grep '^E: ' "$fetch/log" | head -n 1 || true)
  [[ -n $why ]] || why=$(tail -n 1 "$fetch/log")
  echo "-- $package $version: sources not fetched: $why" >&2
done
rm -rf "$fetch"
fail "no version of $package's sources could be fetched (tried ${candidates[*]})" \
  "check the network and the deb-src entries (apt-get source $package=VERSION shows why), or give the build a folder of $package's sources (see README)"
