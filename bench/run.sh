#!/usr/bin/env bash
# Benchmark: each command of the tool against the bare zlib floor at three text sizes, the text
# passes at two key counts, and the peak memory over three huge inputs (KV_BENCH_HUGE=0 skips them;
# they need about 3.5 GiB of disk for the backup that reset makes of its 3 GiB file). Builds Release in a folder of its own, works in a temporary folder and
# removes both when done (set KV_BENCH_BUILD to keep the build in a folder of your choice).
# Usage: bench/run.sh [RUNS]   (timed runs of each program per command; default 11)
# With KV_BENCH_DOCS=1 the run's output also replaces the results block of docs/performance.md (the
# lines between its "bench/run.sh results" markers), headed by the date and the machine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${KV_BENCH_BUILD:-$work/build}

# The programs this script and bench/measure.py run; valgrind's callgrind counts the instructions
# unless KV_BENCH_CALLGRIND=0. A build folder of their own is made with cmake.
needed=()
for program in cmake python3 c++; do
  command -v "$program" >/dev/null || needed+=("$program")
done
if [[ ${KV_BENCH_CALLGRIND:-1} != 0 ]] && ! command -v valgrind >/dev/null; then
  needed+=(valgrind)
fi
if ((${#needed[@]})); then
  packages=$(printf '%s\n' "${needed[@]}" | sed 's/^c++$/g++/' | tr '\n' ' ')
  echo "bench/run.sh needs ${needed[*]}; install with: apt-get install $packages" >&2
  [[ " ${needed[*]} " != *" valgrind "* ]] || echo "(KV_BENCH_CALLGRIND=0 runs it without valgrind)" >&2
  exit 2
fi

machine="$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "== machine: $machine"
echo "== build (default preset: Release; KV_BENCH=ON) in ${KV_BENCH_BUILD:-a temporary folder}"
# A build of its own needs no tests; a folder given in KV_BENCH_BUILD keeps its own setting.
testing=()
[ -n "${KV_BENCH_BUILD:-}" ] || testing=(-DBUILD_TESTING=OFF)
cmake --preset default -S "$repo" -B "$build" -DKV_BENCH=ON "${testing[@]}" >/dev/null
cmake --build "$build" -j 8 --target KVsavetool kv_savegen kv_floor kv_passbench kv_launch >/dev/null
echo "== $runs timed runs each, tool and floor in alternation; ratio = median of tool/floor per pair;"
echo "   cpu = the same for user plus system time; instr = tool/floor instructions counted by"
echo "   callgrind, once each (KV_BENCH_CALLGRIND=0 skips it)"
status=0
python3 "$repo/bench/measure.py" "$build" "$work/data" "$runs" | tee "$work/results.txt" || status=$?
if [[ ${KV_BENCH_DOCS:-0} == 1 ]]; then
  python3 - "$repo/docs/performance.md" "$work/results.txt" "$runs" "$machine" \
    "$(c++ --version | head -n 1)" "$(uptime | sed 's/.*load average: //')" <<'PY'
import datetime, sys
doc, results, runs, machine, compiler, load = sys.argv[1:]
begin, end = "<!-- bench/run.sh results: begin -->", "<!-- bench/run.sh results: end -->"
text = open(doc).read()
if begin not in text or end not in text:
    sys.exit(f"bench/run.sh: {doc} has no lines {begin} and {end} to put the results between")
block = (f"{begin}\n`bench/run.sh {runs}` on {datetime.date.today().isoformat()}: {machine}; {compiler};"
         f" load average at the end {load}.\n\n```\n{open(results).read().rstrip()}\n```\n{end}")
head, rest = text.split(begin, 1)
open(doc, "w").write(head + block + rest.split(end, 1)[1])
print(f"== results written to {doc}")
PY
fi
exit "$status"
