#!/usr/bin/env python3
"""Times every command of the tool against the zlib floor, and the text passes at two key counts.

Usage: measure.py BUILD_DIR WORK_DIR RUNS. BUILD_DIR holds KVsavetool and bench/kv_*; every file is
made and written inside WORK_DIR. Prints one table; exit status 0 when every run did its work.
"""
import os
import shutil
import statistics
import subprocess
import sys

SIZES = [("0.5 MB", 500_000), ("2 MB", 2_000_000), ("6 MB", 6_000_000)]
KEY_COUNTS = [200_000, 400_000]
# The most a command's wall-time ratio to the floor may be at each size, and the commands whose
# target is lower: libdeflate inflates a body in a third of zlib's time.
TIME_RATIO_TARGET = {"0.5 MB": 1.05, "2 MB": 1.02, "6 MB": 1.02}
COMMAND_TARGETS = {("2 MB", "unpack"): 0.85, ("6 MB", "unpack"): 0.75, ("6 MB", "convert"): 0.92}
RSS_SLACK_KIB = 2048
PASS_GROWTH_TARGET = 2.2


def run_once(launch, argv, cwd, expect_status, expect_out, env=None):
    """Runs argv in cwd under the launcher; returns (wall seconds, CPU seconds, peak RSS KiB). Fails
    on a wrong status or output."""
    proc = subprocess.run([launch] + argv, cwd=cwd, capture_output=True, text=True, errors="replace",
                          env=env)
    report = proc.stderr.strip().splitlines()
    if proc.returncode != 0 or not report:
        sys.exit(f"cannot run {' '.join(argv)}: {proc.stderr}")
    ns, cpu_ns, rss, status = (int(x) for x in report[-1].split())
    if status != expect_status or expect_out not in proc.stdout:
        sys.exit(f"unexpected result of {' '.join(argv)}: status {status}\n{proc.stdout}{proc.stderr}")
    return ns / 1e9, cpu_ns / 1e9, rss


def instructions(argv, cwd, out_file):
    """Instructions the program executes, counted by callgrind: repeatable on a busy machine."""
    # Not checked: the tool ends with status 1 by design, and valgrind passes that on.
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"] + argv, cwd=cwd,
                   capture_output=True)
    with open(out_file) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    sys.exit(f"no instruction count for {' '.join(argv)}")


def main():
    build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    tool = os.path.join(build, "KVsavetool")
    floor = os.path.join(build, "bench", "kv_floor")
    gen = os.path.join(build, "bench", "kv_savegen")
    passbench = os.path.join(build, "bench", "kv_passbench")
    launch = os.path.join(build, "bench", "kv_launch")
    pristine = os.path.join(work, "inputs")
    scratch = os.path.join(work, "run")
    os.makedirs(pristine)
    count = shutil.which("valgrind") is not None and os.environ.get("KV_BENCH_CALLGRIND", "1") != "0"
    callgrind_out = os.path.join(work, "callgrind.out")

    print(f"{'text':<7} {'command':<15} {'tool ms':>8} {'floor ms':>8} {'ratio':>6}"
          f" {'cpu':>6} {'tool KiB':>9} {'floor KiB':>9} {'+KiB':>6} {'instr':>6}  targets")
    misses = []
    durability_rows = []
    for label, size in SIZES:
        base = os.path.join(pristine, f"s{size}")
        made = subprocess.run([gen, "save", str(size), base], check=True, capture_output=True, text=True)
        note = made.stdout.strip().split(": ", 1)[1]
        # Each command: tool arguments, floor arguments, the inputs it needs fresh, its success line.
        commands = [
            ("unpack", ["-u", "a.sav"], ["unpack", "a.sav"], {"a.sav": ".sav"}, "Unpacked save to"),
            ("repack PC", ["-r", "t.sav.xml"], ["repack", "t.sav.xml", "t.sav"], {"t.sav.xml": ".sav.xml"},
             "Repacked save to"),
            ("repack console", ["-r", "-console", "t.sav.xml"], ["repack", "t.sav.xml", "t.sav"],
             {"t.sav.xml": ".sav.xml"}, "Repacked save to"),
            ("reset", ["-reset", "r.sav"], ["reset", "r.sav"], {"r.sav": ".sav"},
             "Successfully reset online pawn data in"),
            ("convert", ["-c", "c.console", "p.sav"], ["convert", "c.console", "p.sav"],
             {"c.console": ".console", "p.sav": ".sav"}, "Converted save to"),
        ]
        print(f"-- {label}: {note}")
        for name, tool_args, floor_args, inputs, success in commands:
            def fresh():
                shutil.rmtree(scratch, ignore_errors=True)
                os.makedirs(scratch)
                for dest, suffix in inputs.items():
                    shutil.copyfile(base + suffix, os.path.join(scratch, dest))

            timings = {"tool": [], "floor": []}
            cpu = {"tool": [], "floor": []}
            rss = {"tool": 0, "floor": 0}
            # One untimed round first, then tool and floor in alternation.
            for i in range(runs + 1):
                for who, argv, status, out in (("tool", [tool] + tool_args, 1, success),
                                               ("floor", [floor] + floor_args, 0, "")):
                    fresh()
                    wall, used, peak = run_once(launch, argv, scratch, status, out)
                    if i > 0:
                        timings[who].append(wall)
                        cpu[who].append(used)
                        rss[who] = max(rss[who], peak)
            instr = "-"
            if count:
                counts = []
                for argv in ([tool] + tool_args, [floor] + floor_args):
                    fresh()
                    counts.append(instructions(argv, scratch, callgrind_out))
                instr = f"{counts[0] / counts[1]:.3f}"
            ratios = [t / f for t, f in zip(timings["tool"], timings["floor"])]
            ratio = statistics.median(ratios)
            cpu_ratio = statistics.median([t / f for t, f in zip(cpu["tool"], cpu["floor"]) if f > 0] or [0])
            extra = rss["tool"] - rss["floor"]
            verdict = []
            if ratio > COMMAND_TARGETS.get((label, name), TIME_RATIO_TARGET[label]):
                verdict.append("time MISS")
            if extra > RSS_SLACK_KIB:
                verdict.append("memory MISS")
            if verdict:
                misses.append(f"{label} {name}: {', '.join(verdict)}")
            print(f"{label:<7} {name:<15} {statistics.median(timings['tool']) * 1e3:8.2f}"
                  f" {statistics.median(timings['floor']) * 1e3:8.2f} {ratio:6.3f} {cpu_ratio:6.3f}"
                  f" {rss['tool']:9d} {rss['floor']:9d} {extra:6d} {instr:>6}  {', '.join(verdict) or 'met'}")

        durability_rows.append((label, base, commands))

    # What the backup and the flushes cost: the floor with neither, with the flushes, and with both,
    # in alternation. Unpack and repack also over a file that exists, which gets a backup.
    print()
    print("cost of durability, floor ms: none = no flush, flush = fsync of each file written (and of its")
    print("folder when it is new), full = flush and the backup of a file that exists (the tool's way)")
    print(f"{'text':<7} {'command':<24} {'none':>8} {'flush':>8} {'full':>8} {'flushes':>8} {'backup':>8}")
    modes = ["none", "flush", "full"]
    for label, base, commands in durability_rows:
        cases = [(name, floor_args, inputs) for name, _, floor_args, inputs, _ in commands if name != "repack console"]
        cases.insert(1, ("unpack, text exists", ["unpack", "a.sav"], {"a.sav": ".sav", "a.sav.xml": ".sav.xml"}))
        cases.insert(3, ("repack, save exists", ["repack", "t.sav.xml", "t.sav"], {"t.sav.xml": ".sav.xml", "t.sav": ".sav"}))
        for name, floor_args, inputs in cases:
            samples = {mode: [] for mode in modes}
            for i in range(runs + 1):
                for mode in modes:
                    shutil.rmtree(scratch, ignore_errors=True)
                    os.makedirs(scratch)
                    for dest, suffix in inputs.items():
                        shutil.copyfile(base + suffix, os.path.join(scratch, dest))
                    env = dict(os.environ, KV_FLOOR_DURABILITY=mode)
                    wall = run_once(launch, [floor] + floor_args, scratch, 0, "", env)[0]
                    if i > 0:
                        samples[mode].append(wall)
            ms = {mode: statistics.median(samples[mode]) * 1e3 for mode in modes}
            print(f"{label:<7} {name:<24} {ms['none']:8.2f} {ms['flush']:8.2f} {ms['full']:8.2f}"
                  f" {ms['flush'] - ms['none']:8.2f} {ms['full'] - ms['flush']:8.2f}")

    print()
    print(f"{'key occurrences':<16} {'text bytes':>11} {'pawn pass ms':>13}")
    # Rounds alternate between the two texts, so that a busy spell on the machine hits both alike.
    paths = {}
    for count in KEY_COUNTS:
        paths[count] = os.path.join(pristine, f"keys{count}.xml")
        subprocess.run([gen, "keys", str(count), paths[count]], check=True, capture_output=True)
    samples = {count: [] for count in KEY_COUNTS}
    sizes = {}
    for _ in range(max(runs, 5)):
        for count in KEY_COUNTS:
            line = subprocess.run([passbench, paths[count], "3"], check=True, capture_output=True,
                                  text=True).stdout.split()
            samples[count].append(float(line[1]))
            sizes[count] = int(line[3])
    passes = [statistics.median(samples[count]) for count in KEY_COUNTS]
    for count, pawn in zip(KEY_COUNTS, passes):
        print(f"{count:<16} {sizes[count]:11d} {pawn:13.3f}")
    growth = passes[1] / passes[0]
    met = growth <= PASS_GROWTH_TARGET
    if not met:
        misses.append(f"pawn pass growth {growth:.2f}")
    print(f"pawn pass time at {KEY_COUNTS[1]} / at {KEY_COUNTS[0]}: {growth:.2f}"
          f" (target at most {PASS_GROWTH_TARGET}) {'met' if met else 'MISS'}")

    # Inputs far larger than what a command needs of them: a save followed by gigabytes (sparse)
    # for unpack and reset, a text larger than any save holds for repack. Each runs once, beside
    # the same command on the 2 MB input: the peak memory may exceed that run's by the slack alone.
    # Reset writes the huge file whole to its backup, so its time is mostly that copy.
    if os.environ.get("KV_BENCH_HUGE", "1") != "0":
        print()
        print(f"{'huge input':<34} {'tool ms':>9} {'tool KiB':>9} {'2 MB KiB':>9} {'+KiB':>6}  target")
        base = os.path.join(pristine, "s2000000")
        huge = [
            ("unpack, 3 GiB from a save", ["-u", "a.sav"], {"a.sav": ".sav"}, "a.sav", 3 << 30,
             "Unpacked save to"),
            ("reset, 3 GiB from a save", ["-reset", "r.sav"], {"r.sav": ".sav"}, "r.sav", 3 << 30,
             "Successfully reset online pawn data in"),
            ("repack, 1 GiB text", ["-r", "t.sav.xml"], {"t.sav.xml": ".sav.xml"}, "t.sav.xml", 1 << 30,
             "is too large"),
        ]
        for name, tool_args, inputs, grown, size, expected in huge:
            peaks = []
            for make_huge in (False, True):
                shutil.rmtree(scratch, ignore_errors=True)
                os.makedirs(scratch)
                for dest, suffix in inputs.items():
                    shutil.copyfile(base + suffix, os.path.join(scratch, dest))
                if make_huge:
                    os.truncate(os.path.join(scratch, grown), size)
                wall, _, peak = run_once(launch, [tool] + tool_args, scratch, 1,
                                         expected if make_huge else "")
                peaks.append(peak)
            extra = peaks[1] - peaks[0]
            verdict = "met" if extra <= RSS_SLACK_KIB else "memory MISS"
            if extra > RSS_SLACK_KIB:
                misses.append(f"{name}: memory MISS")
            print(f"{name:<34} {wall * 1e3:9.1f} {peaks[1]:9d} {peaks[0]:9d} {extra:6d}  {verdict}")
        shutil.rmtree(scratch, ignore_errors=True)

    # What each program costs before it does any work: the tool printing its usage, the floor
    # refusing its empty command line. Not a target: it shows how much of a ratio is fixed.
    os.makedirs(scratch, exist_ok=True)
    startup = {"tool": [], "floor": []}
    for _ in range(max(runs, 5) * 3):
        startup["tool"].append(run_once(launch, [tool], scratch, 1, "usage:")[0])
        startup["floor"].append(run_once(launch, [floor], scratch, 2, "")[0])
    tool_ms, floor_ms = (statistics.median(startup[who]) * 1e3 for who in ("tool", "floor"))
    print()
    print(f"startup (no work): tool {tool_ms:.2f} ms, floor {floor_ms:.2f} ms, difference {tool_ms - floor_ms:.2f} ms")

    print()
    ratios = ", ".join(f"{limit} at {label}" for label, limit in TIME_RATIO_TARGET.items())
    lower = ", ".join(f"{name} {limit} at {label}" for (label, name), limit in COMMAND_TARGETS.items())
    print(f"Targets: ratio at most {ratios} ({lower}), peak RSS at most the floor's plus"
          f" {RSS_SLACK_KIB} KiB (a huge input's at most the 2 MB input's plus as much), pass growth at"
          f" most {PASS_GROWTH_TARGET}.")
    print("All targets met." if not misses else "Missed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
