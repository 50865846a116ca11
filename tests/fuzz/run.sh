#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time on a copy of its seed corpus, then checks
# that a save declaring a 4 GiB text is answered quickly and in little memory. Fails on any crash,
# leak, timeout, sanitizer report or broken bound.
#
# Usage: tests/fuzz/run.sh SECONDS_PER_TARGET [BUILD_DIR]   (BUILD_DIR defaults to build-fuzz in
# the repository, or to $KV_FUZZ_BUILD_DIR when that is set; the build holds fuzz_seeds as well)
set -Eeuo pipefail
trap 'echo "tests/fuzz/run.sh: error: \"$BASH_COMMAND\" (line $LINENO) exited with status $?" >&2' ERR
seconds=${1:?usage: tests/fuzz/run.sh SECONDS_PER_TARGET [BUILD_DIR]}
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-${KV_FUZZ_BUILD_DIR:-$repo/build-fuzz}}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac
targets=(header inflate pawns convert cli)

# libFuzzer ships with clang's runtime libraries, one package per clang version; python3 writes the
# huge-size save. This script only checks for them (.ci/run installs them).
fuzzer_links() {
  mkdir -p "$build"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$build/fuzzer-probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$build/fuzzer-probe.cpp" -o "$build/fuzzer-probe" \
    >"$build/fuzzer-probe.log" 2>&1
}
needed=()
if ! command -v clang++ >/dev/null; then
  needed+=(clang libclang-rt-dev)
elif ! fuzzer_links; then
  echo "tests/fuzz/run.sh: clang++ links no libFuzzer target ($build/fuzzer-probe.log):" >&2
  tail -n 5 "$build/fuzzer-probe.log" >&2
  needed+=("libclang-rt-$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)-dev")
fi
command -v python3 >/dev/null || needed+=(python3)
command -v cmake >/dev/null || needed+=(cmake)
if ((${#needed[@]})); then
  echo "tests/fuzz/run.sh needs clang++ that links libFuzzer targets, python3 and cmake;" \
    "install with: apt-get install ${needed[*]}" >&2
  exit 2
fi

# The fuzz preset's flags, in the folder asked for; the seed corpora are replayed once first.
if ! cmake --preset fuzz -S "$repo" -B "$build" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "tests/fuzz/run.sh: FAILED: the fuzz preset did not configure in $build (lines above)" >&2
  exit 1
fi
if ! cmake --build "$build" -j 8; then
  echo "tests/fuzz/run.sh: FAILED: the fuzz targets did not build (the compiler's lines above)" >&2
  exit 1
fi
if ! ctest --test-dir "$build" --output-on-failure -j 8; then
  echo "tests/fuzz/run.sh: FAILED: a seed corpus crashed its target (the test above names it)" >&2
  exit 1
fi

work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work/tmp"
failed=0
failures=()
for target in "${targets[@]}"; do
  dir="$work/$target"
  mkdir -p "$dir/artifacts"
  cp -r "$repo/tests/fuzz/corpus/$target" "$dir/corpus" # the committed corpus is never grown here
  status=0
  TMPDIR="$work/tmp" "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
    >"$dir/log" 2>&1 || status=$?
  summary=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$dir/log" | tail -n 1 || true)
  echo "fuzz_$target: exit $status; $summary; corpus $(ls "$dir/corpus" | wc -l) files"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$dir/artifacts")" ] ||
    grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz check failed' "$dir/log"; then
    echo "fuzz_$target FAILED; the end of its log ($dir/log):"
    tail -n 40 "$dir/log"
    failed=1
    failures+=("fuzz_$target (its log: $dir/log, its inputs: $dir/artifacts/)")
  fi
done

# A header declaring 0xFFFFFFF0 bytes of text over a small sound body.
if ! python3 - "$build/KVsavetool" "$work/tmp" <<'PY'
import os, subprocess, sys, time
tool, folder = sys.argv[1], sys.argv[2]
fixture = os.path.join(os.path.dirname(tool), 'tests', 'support', 'kv_fixture')
subprocess.run([fixture, 'huge-declared', folder], check=True)
path = os.path.join(folder, 'huge.sav')
text = open(os.path.join(folder, 'huge.txt'), 'rb').read()
out = os.path.join(folder, 'huge.out')
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
    os.execv(tool, [tool, path])
_, status, usage = os.wait4(pid, 0)
seconds = time.monotonic() - start
rss_mib = usage.ru_maxrss / 1024
printed = open(out, 'rb').read()
print(f"declared size 0xFFFFFFF0: {seconds:.3f} s, max RSS {rss_mib:.1f} MiB, printed {printed!r}")
ok = (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1 and printed == f"Unpacked save to {path}.xml\n".encode()
      and open(path + '.xml', 'rb').read() == text and seconds < 1.0 and rss_mib < 32)
sys.exit(0 if ok else 1)
PY
then
  failed=1
  failures+=("the save declaring 0xFFFFFFF0 bytes of text (the line above: exit 1, its text, under 1 s and 32 MiB)")
fi

if [ "$failed" -ne 0 ]; then
  echo "tests/fuzz/run.sh: FAILED: ${failures[*]}; rerun an input with build-fuzz/tests/fuzz/fuzz_TARGET FILE" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s clean"
