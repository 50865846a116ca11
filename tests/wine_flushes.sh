#!/usr/bin/env bash
# The Windows exe flushes every file it writes. Under Wine, FlushFileBuffers is an fsync of the
# file's own descriptor, which a trace of the Wine processes shows: a reset over a save flushes the
# new backup and the save, an unpack to a new text flushes the text. The order of the flushes is the
# file I/O policy's, which the Linux suite traces; this shows that the Windows calls reach the disk.
# Run by ctest in the Windows build: tests/wine_flushes.sh SAMPLE_SAVE EMULATOR... EXE
set -euo pipefail
sample=$1
shift
command -v strace >/dev/null || { echo "strace is needed (CI installs it)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/kvsavetool-wine-flushes-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Runs the exe with its arguments under strace; the flushes go to flushes.log, the output to out.txt.
# The tool's exit status is 1 on every path, and strace passes it on.
traced() {
  strace -f -y -qq -e trace=fsync,fdatasync -o flushes.log "$@" >out.txt 2>err.txt || true
}
expect_output() {
  if [[ "$(cat out.txt)" != "$1"$'\r' ]]; then
    echo "error: the run printed: $(cat out.txt) $(cat err.txt)" >&2
    exit 1
  fi
}
expect_flush() {
  if ! grep -qE "^[0-9]+ +f(data)?sync\([0-9]+</[^>]*/$1>\) = 0" flushes.log; then
    echo "error: $1 is never flushed; the flushes were:" >&2
    cat flushes.log >&2
    exit 1
  fi
}

cp "$sample" game.sav
traced "$@" -reset game.sav
expect_output "Successfully reset online pawn data in game.sav"
expect_flush 'game\.sav\.bak'
expect_flush 'game\.sav'

traced "$@" game.sav
expect_output "Unpacked save to game.sav.xml"
expect_flush 'game\.sav\.xml'
echo "every file the exe wrote was flushed"
