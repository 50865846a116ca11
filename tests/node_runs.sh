#!/usr/bin/env bash
# The web build's checks of the node-run tool, run by ctest in the web build (cmake/web_tests.cmake):
#   native   configures the native build (default preset) when it is missing and builds its tool and
#            suite, which the other checks run;
#   tables   the native suite's tests labelled `node` (tests/labels.cmake), every run of the tool
#            going to `node KVsavetool.cjs` through a launcher that counts the runs, so that a suite
#            which ran the native tool instead cannot pass for this one;
#   flushes  a reset under strace: the node-run tool flushes the backup, its folder and the save, as
#            the native tool does;
#   failing-flushes
#            a reset with every fsync failing: a flush that fails is no flush, so the node-run tool
#            says so and changes nothing, as the native tool does;
#   npm      the browser tests' npm packages, as tests/web/package-lock.json pins them.
# Usage: tests/node_runs.sh native|tables|flushes|failing-flushes|npm WEB_BUILD NATIVE_BUILD
set -Eeuo pipefail
mode=${1:?usage: tests/node_runs.sh native|tables|flushes|failing-flushes|npm WEB_BUILD NATIVE_BUILD}
web=${2:?usage: tests/node_runs.sh MODE WEB_BUILD NATIVE_BUILD}
native=${3:?usage: tests/node_runs.sh MODE WEB_BUILD NATIVE_BUILD}
repo=$(cd "$(dirname "$0")/.." && pwd)
tool=$web/KVsavetool.cjs
trap 'echo "tests/node_runs.sh $mode: error: \"$BASH_COMMAND\" (line $LINENO) exited with status $?" >&2' ERR
fail() {
  echo "tests/node_runs.sh $mode: error: $1" >&2
  [[ -z ${2:-} ]] || echo "  to mend: $2" >&2
  exit 1
}

case $mode in
native)
  if [[ ! -f $native/CMakeCache.txt ]]; then
    [[ $native == "$repo/build" ]] || fail "no native build in $native" "configure it, or set KV_NATIVE_BUILD"
    (cd "$repo" && cmake --preset default)
  fi
  cmake --build "$native" -j 8 --target KVsavetool kvsave_tests ||
    fail "the native suite in $native did not build" "cmake --build $native shows why"
  ;;
tables)
  [[ -x $native/tests/kvsave_tests ]] || fail "no native suite in $native" "ctest --preset web runs NativeSuite first"
  launcher=$web/node-tool-launcher.sh
  runs_log=$web/node-tool-runs.log
  printf '#!/bin/sh\necho run >>"%s"\nexec node "%s" "$@"\n' "$runs_log" "$tool" >"$launcher"
  chmod +x "$launcher"
  : >"$runs_log"
  KV_TOOL_COMMAND=$launcher ctest --test-dir "$native" -L node -j 8 --output-on-failure --no-tests=error ||
    fail "black-box tables failed against node $tool (listed above)" \
      "rerun one: KV_TOOL_COMMAND=\"node $tool\" ctest --test-dir $native -R NAME --output-on-failure"
  node_runs=$(wc -l <"$runs_log")
  echo "-- the tables ran node $tool $node_runs times"
  ((node_runs >= 500)) || fail "the tables ran the node-run tool only $node_runs times" \
    "the tests labelled node must run the tool through KV_TOOL_COMMAND"
  ;;
flushes)
  command -v strace >/dev/null || fail "no strace" "apt-get install strace"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$repo/samples/sample.sav" "$work/"
  (cd "$work" && strace -f -qq -o trace -e trace=fsync node "$tool" -reset sample.sav >out 2>&1) || true
  [[ $(cat "$work/out") == "Successfully reset online pawn data in sample.sav" ]] ||
    fail "node $tool -reset sample.sav printed: $(cat "$work/out")"
  syncs=$(grep -c 'fsync([0-9]*) *= 0' "$work/trace" || true)
  echo "-- $syncs fsync calls"
  ((syncs >= 3)) || fail "the node-run tool flushed $syncs times, not the backup, its folder and the save" \
    "src/platform/node_fsync.js must give the tool a real fsync"
  ;;
failing-flushes)
  command -v strace >/dev/null || fail "no strace" "apt-get install strace"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$repo/samples/sample.sav" "$work/"
  printed=$(cd "$work" && strace -f -qq -o /dev/null -e inject=fsync:error=EIO node "$tool" -reset sample.sav || true)
  expected="Error: Could not back up file sample.sav to sample.sav.bak, so it was not changed."
  [[ $printed == "$expected" ]] || fail "with every fsync failing, node $tool -reset sample.sav printed: $printed" \
    "src/platform/node_fsync.js must report a failed fsync to the tool"
  cmp -s "$repo/samples/sample.sav" "$work/sample.sav" && [[ "$(ls -A "$work")" == sample.sav ]] ||
    fail "with every fsync failing, the node-run tool changed the folder: $(ls -A "$work" | tr '\n' ' ')"
  ;;
npm)
  (cd "$repo/tests/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) ||
    fail "npm ci in tests/web failed" "check the network and tests/web/package-lock.json"
  ;;
*) fail "no mode $mode" "native, tables, flushes, failing-flushes or npm" ;;
esac
