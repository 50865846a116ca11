#!/usr/bin/env bash
# Runs of the Windows exe under Wine, watched from the Linux side.
#
# The exe flushes every file it writes. Under Wine, FlushFileBuffers is an fsync of the file's own
# descriptor, which a trace of the Wine processes shows: a reset over a save flushes the new backup
# and the save, an unpack to a new text flushes the text. The order of the flushes is the file I/O
# policy's, which the Linux suite traces; this shows that the Windows calls reach the disk.
#
# A write that fails is undone: Wine's processes inherit a file-size limit (with SIGXFSZ ignored, a
# write beyond it fails instead of ending the run). A new file is closed before it is removed, for
# Windows removes no file that is still open; an existing one gets its previous content back, and
# its new backup goes again, so that the backups are as they were.
#
# Run by ctest in the Windows build: tests/wine_runs.sh SAMPLE_SAVE EMULATOR... EXE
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
expect_flush 'game\.sav~kvbak' # the new backup is flushed under its working name, before it takes its own
expect_flush 'game\.sav'

traced "$@" game.sav
expect_output "Unpacked save to game.sav.xml"
expect_flush 'game\.sav\.xml~kvnew' # a new file too, before it is put at its name

# Runs the exe with its arguments where no file may grow past 100 KiB, below a save's 512 KiB.
limited() {
  (trap '' XFSZ; ulimit -f 100; exec "$@") >out.txt 2>err.txt || true
}
cp game.sav.xml new.xml
limited "$@" new.xml
expect_output "Error: Could not write file new."
if [[ -e new || -e new~kvnew ]]; then
  echo "error: the incomplete new save is left" >&2
  exit 1
fi
cp game.sav.xml old.xml
printf 'the previous content of old\r\n' >old
limited "$@" old.xml
expect_output "Error: Could not write file old."
if [[ "$(cat old)" != $'the previous content of old\r' || -e old.bak || -e old~kvbak ]]; then
  echo "error: old does not hold its previous content again, or a backup of it is left" >&2
  exit 1
fi
echo "every file the exe wrote was flushed; the failed writes were undone"
