#!/usr/bin/env bash
# Benchmark of the WebAssembly build: every command on the 6 MB text, the node-run tool and the
# page's module against the native tool in one node run, and the page's size. Needs the web preset
# built (`.ci/web` does that); builds the native tool and the save generator in a temporary folder.
# Usage: bench/web.sh [RUNS]   (timed runs of each per command; default 11)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-11}
web=$repo/build-web
[[ -f $web/KVsavetool.cjs && -f $web/page/kvsavetool.js ]] || { echo "error: build the web preset first (.ci/web)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), node $(node --version)"
cmake --preset default -S "$repo" -B "$work/build" -DKV_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j 8 --target KVsavetool kv_savegen >/dev/null
"$work/build/bench/kv_savegen" save 6000000 "$work/s6"
node "$repo/bench/web_bench.mjs" "$work/build/KVsavetool" "$web/KVsavetool.cjs" "$web/page/kvsavetool.js" "$work/s6" "$runs"
echo "== page size (bytes)"
(cd "$web/page" && wc -c index.html style.css app.js kvsavetool.js)
