#!/usr/bin/python3
"""Prints one table of the benchmark results in a directory: the usage below says how."""

import json
import sys
from pathlib import Path

# A side of a row: (binary, benchmark run name, value). The value is a counter of the run, or
# "time" for its real time per iteration; of a benchmark repeated, the median run is taken.
# How a row compares:
#   "at most"      ratio = measured / baseline, met at or below the target (times, memory);
#   "speed share"  ratio = baseline time / measured time, met at or above the target;
#   "share"        ratio = measured / baseline speed, met at or above the target.
ROWS = [
    # stage, measured, baseline, unit shown, compare, target
    ("server ping round trip", ("ServerBench", "Server/ping", "median_us"),
     ("ServerBench", "Echo/ping", "median_us"), "us", "at most", 1.3),
    ("server read round trip", ("ServerBench", "Server/read", "median_us"),
     ("ServerBench", "Echo/read", "median_us"), "us", "at most", 1.3),
    ("server create, synced store (speed)", ("ServerBench", "Server/create", "median_us"),
     ("ServerBench", "Echo+syncedPut/create", "median_us"), "us", "speed share", 0.8),
    ("store write alone, synced (speed)", ("StoreBench", "LDB::Write/disk/cards", "time"),
     ("StoreBench", "DB::Put/disk/cards", "time"), "us", "speed share", 0.8),
    ("batch of 100 creates vs 100 creates", ("ServerBench", "Server/batch100", "median_us"),
     ("ServerBench", "Server/create100", "median_us"), "us", "at most", None),
    ("C_GetSlotList, 1 card, vs bare reads", ("SlotListBench", "BM_SlotList/1", "time"),
     ("SlotListBench", "BM_BareReads/1", "time"), "us", "at most", 1.5),
    ("C_GetSlotList, 8 cards, vs bare reads", ("SlotListBench", "BM_SlotList/8", "time"),
     ("SlotListBench", "BM_BareReads/8", "time"), "us", "at most", 1.5),
    ("pkcs11-tool -L vs SoftHSM", ("ToolListBench", "ToolList/quillora", "time"),
     ("ToolListBench", "ToolList/softhsm", "time"), "ms", "at most", 1.5),
    ("C_Sign, done at first poll", ("RoadBench", "moduleSign/done_at_first_poll", "time"),
     ("RoadBench", "signatureRoad/done_at_first_poll", "time"), "ms", "at most", 1.15),
    ("C_Sign, pending once then done", ("RoadBench", "moduleSign/pending_once_then_done", "time"),
     ("RoadBench", "signatureRoad/pending_once_then_done", "time"), "ms", "at most", 1.15),
    ("SHA-256 vs OpenSSL (speed)", ("digest_bench", "SHA-256/module", "bytes_per_second"),
     ("digest_bench", "SHA-256/openssl", "bytes_per_second"), "MiB/s", "share", 0.5),
    ("SHA-512 vs OpenSSL (speed)", ("digest_bench", "SHA-512/module", "bytes_per_second"),
     ("digest_bench", "SHA-512/openssl", "bytes_per_second"), "MiB/s", "share", 0.5),
    ("RSA-2048 public vs OpenSSL", ("rsa_bench", "BM_Module_RSAPublicBlock", "time"),
     ("rsa_bench", "BM_OpenSSL_RawPublic", "time"), "us", "at most", 3.0),
    ("resident memory, 10,000 vs 100 lists", ("SlotListBench", "BM_SlotListResidentMemory", "rss_after_10000_kB"),
     ("SlotListBench", "BM_SlotListResidentMemory", "rss_after_100_kB"), "kB", "at most", 1.0),
    ("heap in use, 10,000 vs 100 lists", ("SlotListBench", "BM_SlotListResidentMemory", "heap_after_10000_kB"),
     ("SlotListBench", "BM_SlotListResidentMemory", "heap_after_100_kB"), "kB", "at most", 1.0),
]

MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

NAME = "scripts/bench-table.py"
USAGE = f"""usage: {NAME} DIRECTORY

Prints one table of the benchmark results in DIRECTORY, where every benchmark program wrote
<program>.json (Google Benchmark's JSON): each stage, its bare baseline measured in the same run,
their ratio and the target. scripts/bench runs it once the benchmarks have run. A DIRECTORY that
is missing, or where no file holds a benchmark, gets one line that says so and status 1.

  -h, --help  print this and stop
"""


def refuse(reason):
    """Says why the arguments are refused, then prints the usage, on standard error, and exits with
    status 64, as the shell scripts beside this one do."""
    print(f"{NAME}: {reason}", file=sys.stderr)
    sys.stderr.write(USAGE)
    sys.exit(64)


def directory_of(arguments):
    """The one word of the arguments; -h and --help print the usage and exit with status 0."""
    words = []
    for argument in arguments:
        if argument in ("-h", "--help"):
            sys.stdout.write(USAGE)
            sys.exit(0)
        if argument.startswith("-") and argument != "-":
            refuse(f"unknown option {argument}")
        words.append(argument)
    if len(words) != 1:
        refuse("it takes one argument, the directory of the results")
    return words[0]


def fail(reason):
    """Says in one line why there is no table, on standard error, and exits with status 1."""
    print(f"{NAME}: {reason}", file=sys.stderr)
    sys.exit(1)


def load(directory):
    """{binary: [benchmark entries]} of every JSON file in the directory; fails when the directory is
    missing or none of its files holds a benchmark."""
    if not Path(directory).is_dir():
        fail(f"no folder {directory}")
    results = {}
    for path in Path(directory).glob("*.json"):
        try:
            results[path.stem] = json.loads(path.read_text()).get("benchmarks", [])
        except (OSError, ValueError):
            results[path.stem] = []
    if not any(results.values()):
        fail(f"no benchmark results in {directory}")
    return results


def entry_of(entries, name):
    """The run of the benchmark `name` (its median when it was repeated), or None."""
    runs = [e for e in entries
            if (e.get("run_name") == name or e.get("run_name", "").startswith(name + "/"))
            and not e.get("error_occurred")]
    medians = [e for e in runs if e.get("aggregate_name") == "median"]
    iterations = [e for e in runs if e.get("run_type", "iteration") == "iteration"]
    chosen = medians or iterations
    return chosen[0] if chosen else None


def value_of(results, side, unit):
    binary, name, field = side
    entry = entry_of(results.get(binary, []), name)
    key = "real_time" if field == "time" else field
    if entry is None or key not in entry:
        return None
    value = float(entry[key])
    if field == "time":
        value *= MICROSECONDS[entry["time_unit"]] / (1e3 if unit == "ms" else 1.0)
    elif unit == "MiB/s":
        value /= 1024 * 1024
    return value


def row_of(results, stage, measured_side, baseline_side, unit, compare, target):
    measured = value_of(results, measured_side, unit)
    baseline = value_of(results, baseline_side, unit)
    if measured is None or baseline is None or measured <= 0 or baseline <= 0:
        return [stage, "not measured", "", "", target_text(compare, target), ""]
    ratio = baseline / measured if compare == "speed share" else measured / baseline
    verdict = ""
    if target is not None:
        shown = round(ratio, 2)
        met = shown <= target if compare == "at most" else shown >= target
        verdict = "met" if met else "MISSED"
    return [stage, f"{measured:.1f} {unit}", f"{baseline:.1f} {unit}", f"{ratio:.2f}",
            target_text(compare, target), verdict]


def target_text(compare, target):
    if target is None:
        return "-"
    return ("<= " if compare == "at most" else ">= ") + f"{target:.2f}"


def main():
    results = load(directory_of(sys.argv[1:]))
    table = [["stage", "measured", "bare baseline", "ratio", "target", "result"]]
    table += [row_of(results, *row) for row in ROWS]
    widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
    for number, line in enumerate(table):
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
        if number == 0:
            print("  ".join("-" * width for width in widths))
    print("\nRatios are measured/baseline; rows marked (speed) give the share of the baseline's speed.\n"
          "All figures come from this one run; on a loaded or shared machine they are noisy.")


if __name__ == "__main__":
    main()
