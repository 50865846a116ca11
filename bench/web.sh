#!/usr/bin/env bash
# Benchmark of the WebAssembly build: every command on the largest text a save holds (6.5 MB), the
# node-run tool, the page's module and the page itself in headless Chromium and Firefox against the
# native tool in one node run, the editor's open time and typing delay, and the page's size. Needs the
# web preset built and the browser tests' packages installed (`.ci/web` does both); builds the
# native tool and the save generator in a temporary folder.
# Usage: bench/web.sh [RUNS]   (timed runs of each per command; default 11)
# With KV_WEB_BENCH_DOC=docs/performance.md the page's table of the run is written into that file.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-11}
web=$repo/build-web
[[ -f $web/KVsavetool.cjs && -f $web/page/kvsavetool.js ]] || { echo "error: build the web preset first (.ci/web)" >&2; exit 1; }
[[ -d $repo/tests/web/node_modules/puppeteer-core ]] || { echo "error: run npm ci in tests/web first (.ci/web does)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), node $(node --version)"
cmake --preset default -S "$repo" -B "$work/build" -DKV_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j 8 --target KVsavetool kv_savegen >/dev/null
# 6,500,000 bytes of game state: the largest text that fits a save's 524,288 bytes (6,600,000 does not).
"$work/build/bench/kv_savegen" save 6500000 "$work/s6"
# A small save beside it: half a megabyte of text, as bench/run.sh's smallest.
"$work/build/bench/kv_savegen" save 500000 "$work/s05"
node "$repo/bench/web_bench.mjs" "$work/build/KVsavetool" "$web/KVsavetool.cjs" "$web/page/kvsavetool.js" "$work/s6" \
  "$work/s05" "$runs" "$web/page"
echo "== page size (bytes)"
(cd "$web/page" && wc -c index.html style.css app.js offline.js sw.js manifest.webmanifest favicon.ico icon-192.png icon-512.png)
