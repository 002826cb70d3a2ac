#!/usr/bin/env python3
"""Reads a Kelvarin JSON summary with Python's json and checks it against
docs/json-summary.md: every field, in its order, with its type.

Usage: check_summary.py FILE OUTCOME EXIT_CODE [--testpath P] [--offset +hh:mm]
                        [--error-kind K] [--bytes N | --min-bytes N]
                        [--verify [--bad KIND=N]... [--stopped]] [--passes N]
                        [--qos TARGET=VERDICT]... [--qd N --iosize N]
--verify: the read-back ran (over every byte written, unless --stopped);
--bad: its bad blocks of one kind (the kinds not given: none).
--passes: a repeated run of N passes: its settings and its passes.
--qos: a -qos target, in order, with its verdict (met, missed, not_enough_operations).
--qd, --iosize: a run at a queue depth: its two settings, after the others.
Prints "ok" and exits 0, or prints what is wrong and exits 1.
"""
import argparse
import json
import math
import sys
from datetime import datetime

CHUNK = 128 << 20
SCHEMA_VERSION = 1
TOP = ["program", "version", "schema_version", "host", "settings", "profile", "start_time", "end_time", "duration_seconds",
       "bytes_written", "chunks_written", "loop_seconds", "average_mb_per_s", "latency_ms", "op_latency", "write_stalls",
       "probe_stalls", "flushes", "adaptive", "verify", "outcome", "exit_code", "error", "drive"]
SWITCHES = ["nopreallocate", "keepfiles", "randomdata", "maxentropy", "fragmentedtrim", "adaptivetrim",
            "smartpoll", "nvmelogs", "direct", "latencystats", "watchdog", "quiet", "verify", "verifyonly",
            "trimcheck", "health"]
PATHS = ["telemetrypath", "plotpath", "metricsfile", "jsonpath", "healthdevice", "qos", "qosplotpath"]
SETTINGS = ["testpath", "mode", "totalsize", "flushmode", "nopreallocate", "keepfiles", "randomdata",
            "maxentropy", "fragmentedtrim", "adaptivetrim", "smartpoll", "nvmelogs", "telemetrypath", "direct",
            "latencystats", "watchdog", "plotpath", "quiet", "metricsfile", "jsonpath", "verify", "verifyonly",
            "trimcheck", "health", "healthdevice", "qos", "qosplotpath"]
PASS_SETTINGS = ["passes", "duration", "passmode", "idle", "untilsteady", "round"]
PASS = ["pass", "bytes", "seconds", "mb_per_s", "slowest_chunk_ms", "p99_ms", "write_p99_99_ns", "write_max_ns",
        "trim_truncate_p99_99_ns", "trim_truncate_max_ns"]
PASS_TAILS = PASS[6:]
MERGED_PASS = PASS[:1] + ["last_pass"] + PASS[1:]
CLIFF = ["kind", "from_mb_per_s", "to_mb_per_s", "at_bytes", "pass", "pass_bytes"]
MERGED_CLIFF = CLIFF + ["last_at_bytes", "last_pass", "cliff_count", "recovery_count"]
ENTRIES = 1000
STEADY = ["reached", "round", "left_round"]
VERIFY = ["bytes_read", "seconds", "mb_per_s", "how", "bad_blocks", "bad_block_kinds", "stopped"]
KINDS = ["checksum", "no_stamp", "zeroed", "misdirected", "stale", "lost_overwrite", "missing"]
HOWS = ["unbuffered", "after a cache drop", "through the cache"]
OPS = ["write", "flush", "trim_truncate", "trim_write", "trim_delete", "big_delete", "probe", "read"]
OP = ["count", "sum_ns", "min_ns", "max_ns", "mean_ns", "p50_ns", "p99_ns", "p99_9_ns", "p99_99_ns", "p99_999_ns",
      "buckets"]
# Each percentile with the fewest operations it needs: 1 / (1 - p), rounded up.
PERCENTILES = [("p50_ns", 2), ("p99_ns", 100), ("p99_9_ns", 1000), ("p99_99_ns", 10000), ("p99_999_ns", 100000)]
INT64_MAX = (1 << 63) - 1


def upper_edge(bucket):
    """The histogram's own edges, as docs/json-summary.md gives them."""
    if bucket <= 256:
        return bucket
    if bucket >= 4609:
        return INT64_MAX
    below = bucket - 1
    shift = (below >> 7) - 1
    return (below - (shift << 7) + 1) << shift


EDGES = {upper_edge(bucket): bucket for bucket in range(4610)}
QOS = ["target", "op", "measure", "limit_ns", "value_ns", "count", "needed", "verdict", "met"]


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    return (is_int(value) or isinstance(value, float)) and math.isfinite(value)


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def check_verify(doc, args):
    verify = doc["verify"]
    if not args.verify:
        expect(verify is None, f"verify {verify}")
        return
    expect(doc["settings"]["verify"] is True, "verify without settings.verify")
    expect(isinstance(verify, dict) and list(verify) == VERIFY, f"verify fields {verify}")
    read = verify["bytes_read"]
    expect(is_int(read) and read % 4096 == 0, f"verify.bytes_read {read}")
    # A run of passes reads back the file once: as far as its furthest pass wrote.
    written = max(p["bytes"] for p in doc["passes"]) if args.passes else doc["bytes_written"]
    if args.stopped:
        expect(read <= written, f"verify.bytes_read {read}")
    else:
        expect(read == written, f"verify.bytes_read {read}")
    seconds = verify["seconds"]
    expect(is_number(seconds) and seconds >= 0 and round(seconds, 3) == seconds, f"verify.seconds {seconds}")
    expect(is_int(verify["mb_per_s"]) and verify["mb_per_s"] >= 0, "verify.mb_per_s")
    expect(verify["how"] in HOWS, f"verify.how {verify['how']}")
    kinds = verify["bad_block_kinds"]
    # Only a repeated run counts lost overwrites: a plain run's document is as it always was.
    names = KINDS if args.passes else [kind for kind in KINDS if kind != "lost_overwrite"]
    expect(list(kinds) == names, f"verify.bad_block_kinds fields {list(kinds)}")
    wanted = {kind: 0 for kind in names}
    for bad in args.bad:
        kind, count = bad.split("=")
        wanted[kind] = int(count)
    expect(kinds == wanted, f"verify.bad_block_kinds {kinds}")
    expect(verify["bad_blocks"] == sum(wanted.values()), f"verify.bad_blocks {verify['bad_blocks']}")
    expect(verify["stopped"] is args.stopped, f"verify.stopped {verify['stopped']}")


def check_op_latency(doc, args):
    ops = doc["op_latency"]
    expect(isinstance(ops, dict) and list(ops) == [name for name in OPS if name in ops], f"op_latency {list(ops)}")
    expect(("write" in ops) == (doc["chunks_written"] > 0), "op_latency.write")
    if "write" in ops:
        # At a queue depth each -iosize write is one, else each chunk's write call.
        writes = doc["bytes_written"] // args.iosize if args.iosize else doc["chunks_written"]
        expect(ops["write"]["count"] == writes, f"op_latency.write.count {ops['write']['count']} {writes}")
    if args.verify and not args.stopped:
        expect(ops["read"]["count"] >= 1, "op_latency.read")
    for name, op in ops.items():
        expect(list(op) == OP, f"op_latency.{name} fields {list(op)}")
        count = op["count"]
        expect(all(is_int(op[field]) for field in OP[:5]) and count > 0, f"op_latency.{name} {op}")
        expect(0 <= op["min_ns"] <= op["mean_ns"] <= op["max_ns"], f"op_latency.{name} min, mean, max")
        expect(op["mean_ns"] == (op["sum_ns"] + count // 2) // count, f"op_latency.{name}.mean_ns")
        shown = [op["min_ns"]]
        for field, needed in PERCENTILES:
            value = op[field]
            expect((value is None) == (count < needed), f"op_latency.{name}.{field} {value}")
            if value is not None:
                shown.append(value)
        expect(shown == sorted(shown) and shown[-1] <= op["max_ns"], f"op_latency.{name} percentiles {shown}")
        buckets = op["buckets"]
        expect(sum(bucket["count"] for bucket in buckets) == count, f"op_latency.{name} buckets' counts")
        last = -2
        for bucket in buckets:
            expect(list(bucket) == ["lower_ns", "upper_ns", "count"] and bucket["count"] > 0, f"bucket {bucket}")
            index = EDGES.get(bucket["upper_ns"])
            expect(index is not None and bucket["lower_ns"] == (upper_edge(index - 1) if index else -1) and
                   bucket["lower_ns"] >= last, f"op_latency.{name} bucket {bucket}")
            last = bucket["upper_ns"]
        expect(buckets[0]["lower_ns"] < op["min_ns"] <= buckets[0]["upper_ns"], f"op_latency.{name} min's bucket")
        expect(buckets[-1]["lower_ns"] < op["max_ns"] <= buckets[-1]["upper_ns"], f"op_latency.{name} max's bucket")


def check_pass_tails(doc):
    ops = doc["op_latency"]
    for one in doc["passes"]:
        for field in PASS_TAILS:
            expect(one[field] is None or is_int(one[field]) and one[field] >= 0, f"pass {field} {one}")
        for name in ("write", "trim_truncate"):
            tail, most = one[name + "_p99_99_ns"], one[name + "_max_ns"]
            expect(most is None or name in ops and most <= ops[name]["max_ns"], f"pass {name}_max_ns {one}")
            expect(tail is None or most is not None and tail <= most, f"pass {name}_p99_99_ns {one}")
    # Every chunk's write falls in a pass: the highest of the passes is the run's.
    if "write" in ops:
        expect(max(one["write_max_ns"] or 0 for one in doc["passes"]) == ops["write"]["max_ns"],
               "passes' write_max_ns")


def check_qos(doc, args):
    qos = doc["qos"]
    expect(isinstance(qos, list) and len(qos) == len(args.qos), f"qos {qos}")
    for one, wanted in zip(qos, args.qos):
        target, verdict = wanted.rsplit("=", 1)
        expect(list(one) == QOS and one["target"] == target and one["verdict"] == verdict, f"qos entry {one}")
        expect(one["target"].startswith(one["op"] + ":" + one["measure"] + "="), f"qos target {one}")
        expect(is_int(one["limit_ns"]) and one["limit_ns"] > 0, f"qos limit {one}")
        expect(is_int(one["count"]) and is_int(one["needed"]) and one["needed"] >= 1, f"qos counts {one}")
        enough = one["count"] >= one["needed"]
        expect((one["value_ns"] is None) == (not enough), f"qos value {one}")
        expect(enough == (verdict != "not_enough_operations"), f"qos count against its verdict {one}")
        expect(one["met"] is (verdict == "met"), f"qos met {one}")
        if enough:
            expect(is_int(one["value_ns"]) and (one["value_ns"] <= one["limit_ns"]) == one["met"], f"qos {one}")


def check_passes(doc, args):
    passes = doc["passes"]
    # Beyond the bound, neighbours merged: an entry of several passes has the first and the last.
    expect(isinstance(passes, list) and len(passes) == min(args.passes, ENTRIES) or
           args.passes > ENTRIES and 0 < len(passes) <= ENTRIES, f"passes {passes}")
    number = 1
    for one in passes:
        fields = (MERGED_PASS if "last_pass" in one else PASS) + (["drive"] if doc["settings"]["health"] else [])
        expect(list(one) == fields and one["pass"] == number and one.get("last_pass", number + 1) > number,
               f"pass fields {one}")
        number = one.get("last_pass", number) + 1
        expect(is_int(one["bytes"]) and one["bytes"] % CHUNK == 0, f"pass bytes {one}")
        expect(all(is_number(one[name]) and one[name] >= 0 for name in PASS[2:6]), f"pass figures {one}")
        expect(one["p99_ms"] <= one["slowest_chunk_ms"], f"pass p99 {one}")
    expect(number == args.passes + 1, f"passes end before {args.passes}")
    check_pass_tails(doc)
    expect(sum(one["bytes"] for one in passes) == doc["bytes_written"], "passes' bytes")
    settings = doc["settings"]
    expect(settings["passmode"] in ("overwrite", "recreate"), "settings.passmode")
    expect(isinstance(settings["untilsteady"], bool), "settings.untilsteady")
    for name in ("passes", "duration"):
        expect(settings[name] is None or is_int(settings[name]) and settings[name] > 0, f"settings.{name}")
    expect(is_int(settings["idle"]) and is_int(settings["round"]), "settings.idle, settings.round")
    check_sustained(doc)


def check_sustained(doc):
    cliffs = doc["cliffs"]
    expect(isinstance(cliffs, list) and len(cliffs) <= ENTRIES, f"cliffs {cliffs}")
    for cliff in cliffs:
        fields = MERGED_CLIFF if "last_pass" in cliff else CLIFF
        expect(list(cliff) == fields and cliff["kind"] in ("cliff", "recovery"), f"cliff fields {cliff}")
        expect(all(is_int(cliff[name]) and cliff[name] >= 0 for name in fields[1:]), f"cliff figures {cliff}")
        expect(cliff["pass_bytes"] <= cliff["at_bytes"] < doc["bytes_written"], f"cliff place {cliff}")
    rounds = doc["rounds"]
    rates = rounds["mb_per_s"]
    if "rounds_per_entry" in rounds:
        # Beyond the bound, neighbours merged: all but the last entry of as many rounds.
        per = rounds["rounds_per_entry"]
        expect(list(rounds) == ["count", "rounds_per_entry", "mb_per_s"] and is_int(per) and per > 1 and
               len(rates) <= ENTRIES and (len(rates) - 1) * per < rounds["count"] <= len(rates) * per, "rounds")
    else:
        expect(list(rounds) == ["count", "mb_per_s"] and rounds["count"] == len(rates) <= ENTRIES, "rounds")
    expect(all(is_number(rate) and rate >= 0 for rate in rounds["mb_per_s"]), f"rounds {rounds}")
    steady = doc["steady_state"]
    expect(list(steady) == STEADY and isinstance(steady["reached"], bool), f"steady_state {steady}")
    for name in ("round", "left_round"):
        expect(steady[name] is None or is_int(steady[name]) and 5 <= steady[name] <= rounds["count"],
               f"steady_state.{name}")
    expect(not steady["reached"] or steady["round"] is not None, "steady_state reached at no round")


DRIVE = ["device", "start", "end", "host_bytes", "host_write_commands", "busy_minutes", "kelvarin_bytes",
         "trim_file_bytes", "media_bytes", "write_amplification", "source", "reason"]


def check_drive(doc):
    drive = doc["drive"]
    if not doc["settings"]["health"]:
        expect(drive is None, f"drive {drive} without -health")
        return
    expect(list(drive) == DRIVE, f"drive fields {list(drive)}")
    expect(drive["kelvarin_bytes"] == doc["bytes_written"], "drive.kelvarin_bytes")
    expect(is_int(drive["trim_file_bytes"]) and drive["trim_file_bytes"] >= 0, "drive.trim_file_bytes")
    given = drive["host_bytes"] is not None
    expect(given == (drive["start"] is not None and drive["end"] is not None) or not given, "drive.host_bytes")
    expect(given or isinstance(drive["reason"], str) and drive["reason"], "drive.reason without host figures")
    media = drive["media_bytes"] is not None
    expect(media == (drive["write_amplification"] is not None) == (drive["source"] is not None), "drive media")
    expect(media or isinstance(drive["reason"], str) and drive["reason"], "drive.reason without media figures")


def check(doc, args):
    sustained = ["passes", "cliffs", "rounds", "steady_state"]
    top = TOP if args.passes is None else TOP[:TOP.index("verify") + 1] + sustained + TOP[TOP.index("verify") + 1:]
    if args.qos:
        top = top[:top.index("outcome")] + ["qos"] + top[top.index("outcome"):]
    expect(list(doc) == top, f"top-level fields {list(doc)}")
    expect(doc["program"] == "Kelvarin", "program")
    expect(isinstance(doc["version"], str) and doc["version"], "version")
    expect(is_int(doc["schema_version"]) and doc["schema_version"] == SCHEMA_VERSION,
           f"schema_version {doc['schema_version']!r}")
    expect(isinstance(doc["host"], str), "host")
    settings = doc["settings"]
    wanted = SETTINGS if args.passes is None else SETTINGS + PASS_SETTINGS
    if args.qd is not None:
        wanted = wanted + ["qd", "iosize"]
        expect(settings["qd"] == args.qd and settings["iosize"] == args.iosize,
               f"settings.qd {settings['qd']}, settings.iosize {settings['iosize']}")
    expect(list(settings) == wanted, f"settings fields {list(settings)}")
    expect(isinstance(settings["testpath"], str), "settings.testpath")
    if args.testpath is not None:
        expect(settings["testpath"] == args.testpath, f"settings.testpath {settings['testpath']!r}")
    expect(settings["mode"] in ("safe", "torture", "kc3000"), "settings.mode")
    expect(is_int(settings["totalsize"]), "settings.totalsize")
    expect(settings["flushmode"] in ("never", "ongb", "always"), "settings.flushmode")
    for name in SWITCHES:
        expect(isinstance(settings[name], bool), f"settings.{name}")
    for name in PATHS:
        expect(settings[name] is None or isinstance(settings[name], str), f"settings.{name}")
    expect(isinstance(doc["profile"], str) and doc["profile"], "profile")

    start = datetime.fromisoformat(doc["start_time"])
    end = datetime.fromisoformat(doc["end_time"])
    expect(start.tzinfo is not None and end.tzinfo is not None, "times without an offset")
    expect(start <= end, "end before start")
    if args.offset is not None:
        for name in ("start_time", "end_time"):
            expect(doc[name].endswith(args.offset), f"{name} {doc[name]} not at {args.offset}")
    expect(is_number(doc["duration_seconds"]), "duration_seconds")
    expect(abs(doc["duration_seconds"] - (end - start).total_seconds()) < 0.002, "duration_seconds")

    written = doc["bytes_written"]
    expect(is_int(written) and written >= 0 and written % CHUNK == 0, "bytes_written")
    if args.bytes is not None:
        expect(written == args.bytes, f"bytes_written {written}")
    if args.min_bytes is not None:
        expect(args.min_bytes <= written < settings["totalsize"], f"bytes_written {written}")
    chunks = doc["chunks_written"]
    expect(is_int(chunks) and chunks == written // CHUNK, "chunks_written")
    expect(is_number(doc["loop_seconds"]) and doc["loop_seconds"] >= 0, "loop_seconds")
    expect(is_number(doc["average_mb_per_s"]) and doc["average_mb_per_s"] >= 0, "average_mb_per_s")
    expect((doc["average_mb_per_s"] > 0) == (written > 0 and doc["loop_seconds"] > 0), "average_mb_per_s")

    latency = doc["latency_ms"]
    if chunks == 0:
        expect(latency is None, "latency_ms without chunks")
    else:
        expect(list(latency) == ["p50", "p90", "p99", "p99_9", "max"], "latency_ms fields")
        values = list(latency.values())
        expect(all(is_int(v) and v >= 0 for v in values) and values == sorted(values), f"latency_ms {values}")
    check_op_latency(doc, args)
    stalls = doc["write_stalls"]
    expect(list(stalls) == ["threshold_ms", "count", "total_ms", "longest_ms"], "write_stalls fields")
    expect(stalls["threshold_ms"] == 1000, "write_stalls.threshold_ms")
    expect(all(is_int(v) and v >= 0 for v in stalls.values()), "write_stalls")
    if stalls["count"] == 0:
        expect(stalls["total_ms"] == 0 and stalls["longest_ms"] == 0, "write_stalls without stalls")
    else:
        expect(stalls["longest_ms"] == latency["max"] > 1000, "write_stalls.longest_ms")
    probes = doc["probe_stalls"]
    expect(list(probes) == ["threshold_ms", "count", "longest_ms"], "probe_stalls fields")
    expect(probes["threshold_ms"] == 500, "probe_stalls.threshold_ms")
    expect(all(is_int(v) and v >= 0 for v in probes.values()), "probe_stalls")
    expect(is_int(doc["flushes"]) and 0 <= doc["flushes"] <= chunks, "flushes")
    adaptive = doc["adaptive"]
    expect(list(adaptive) == ["spawns", "removals"], "adaptive fields")
    expect(all(is_int(v) and v >= 0 for v in adaptive.values()), "adaptive")
    check_verify(doc, args)
    if args.passes is not None:
        check_passes(doc, args)
    if args.qos:
        check_qos(doc, args)

    expect(doc["outcome"] == args.outcome, f"outcome {doc['outcome']}")
    expect(doc["exit_code"] == args.exit_code, f"exit_code {doc['exit_code']}")
    error = doc["error"]
    if args.outcome != "failed" and args.error_kind is None:
        expect(error is None, f"error {error}")
    else:
        expect(list(error) == ["kind", "message"], "error fields")
        expect(isinstance(error["kind"], str) and isinstance(error["message"], str), "error")
        if args.error_kind is not None:
            expect(error["kind"] == args.error_kind, f"error.kind {error['kind']}")
    check_drive(doc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("outcome")
    parser.add_argument("exit_code", type=int)
    parser.add_argument("--testpath")
    parser.add_argument("--offset")
    parser.add_argument("--error-kind")
    parser.add_argument("--bytes", type=int)
    parser.add_argument("--min-bytes", type=int)
    parser.add_argument("--verify", action="store_true")
    parser.add_argument("--bad", action="append", default=[])
    parser.add_argument("--stopped", action="store_true")
    parser.add_argument("--passes", type=int)
    parser.add_argument("--qos", action="append", default=[])
    parser.add_argument("--qd", type=int)
    parser.add_argument("--iosize", type=int)
    args = parser.parse_args()
    try:
        with open(args.file, encoding="utf-8") as stream:
            doc = json.load(stream)
        check(doc, args)
    except (OSError, ValueError, KeyError, TypeError, AssertionError) as problem:
        print(f"{type(problem).__name__}: {problem}")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
