#!/usr/bin/env bash
# Runs every command of a built KVsavetool once under valgrind's memcheck, on the sample save and on
# damaged copies of it, and fails when memcheck reports anything: the tool's buffers are left
# uninitialised where a read or zlib fills them, so no unfilled byte may reach a decision or a file.
#
# Usage: tests/memcheck.sh BUILD_DIR   (needs valgrind and python3, which .ci/run installs, and
# KVsavetool and kv_fixture built in BUILD_DIR)
set -Eeuo pipefail
trap 'echo "tests/memcheck.sh: error: \"$BASH_COMMAND\" (line $LINENO) exited with status $?" >&2' ERR
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tests/memcheck.sh BUILD_DIR}" && pwd)
tool="$build/KVsavetool"
fixture="$build/tests/support/kv_fixture"
missing=()
for program in valgrind python3; do
  command -v "$program" >/dev/null || missing+=("$program")
done
if ((${#missing[@]})); then
  echo "tests/memcheck.sh needs ${missing[*]}; install with: apt-get install ${missing[*]}" >&2
  exit 2
fi
# The tool and the program that writes the damaged saves, both of the build given (a tool-only
# build lacks the second; it needs no GoogleTest, but the build must not have BUILD_TESTING=OFF).
for program in "$tool" "$fixture"; do
  if [[ ! -x $program ]]; then
    echo "tests/memcheck.sh needs $program; build it with:" \
      "cmake --build $1 --target KVsavetool kv_fixture" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# run EXPECTED ARGS...: the tool under memcheck must print a line starting with EXPECTED.
failed=0
failures=()
run() {
  local expected=$1
  shift
  local out status=0
  out=$(valgrind -q --error-exitcode=9 --track-origins=yes --log-file=memcheck.log "$tool" "$@") || status=$?
  if [[ $status -ne 1 || $out != "$expected"* || -s memcheck.log ]]; then
    echo "memcheck FAILED: KVsavetool $* (exit $status) printed: $out"
    cat memcheck.log
    failed=1
    failures+=("KVsavetool $*")
  else
    echo "ok: KVsavetool $*"
  fi
}

cp "$repo/samples/sample.sav" game.sav
run "Unpacked save to" game.sav
run "Repacked save to" game.sav.xml
run "Repacked save to" -r -console game.sav.xml
cp "$repo/samples/sample.sav" game.sav
run "Successfully reset" -reset game.sav

# A console save the conversion takes (version 21 big-endian), and damaged copies of the PC save.
"$fixture" memcheck "$repo/samples/sample.sav" .
cp "$repo/samples/sample.sav" pc.sav
run "Converted save to" -c console.sav pc.sav
run "Unpacked save to" huge.sav
run "Error: Uncompress failed. Buffer error." short.sav
run "Error: Savegame is truncated" cut.sav

if [[ $failed -ne 0 ]]; then
  echo "tests/memcheck.sh: FAILED: ${failures[*]} (memcheck's reports above; rerun one with" \
    "valgrind --track-origins=yes $tool ARGS)" >&2
  exit 1
fi
echo "memcheck: every run clean"
