#!/usr/bin/env python3
"""Turns the raw output of one scripts/bench run into its one table, and keeps it in docs/performance.md.

  summary.py OUTDIR MACHINE ROUNDS        prints the table made from OUTDIR/*.txt
  summary.py --into DOC TABLE             puts TABLE between the markers of DOC, in place of the last one

A figure that cannot be read from its benchmark's output ends the run with an error, naming it.
"""
import os
import re
import statistics
import sys

BEGIN = "<!-- scripts/bench: the last table begins -->"
END = "<!-- scripts/bench: the last table ends -->"


class Output:
    def __init__(self, outdir, name):
        self.name = name
        with open(os.path.join(outdir, name)) as f:
            self.text = f.read()

    def numbers(self, pattern):
        m = re.search(pattern, self.text, re.M)
        if not m:
            sys.exit(f"summary: {self.name}: no figure matches {pattern!r}:\n{self.text}")
        return [float(g) for g in m.groups()]


def table_row(label, value, reference, reference_is, ratio):
    return f"| {label} | {value} | {reference} | {ratio} | {reference_is} |"


def wait_rows(outdir, platform, name):
    o = Output(outdir, name)
    watched = o.numbers(r"^\| launch to end of waitForCommand, beyond the command\s*\|\s*(-?[\d.]+)\s*\|\s*(-?[\d.]+)\s*\|")
    bare = o.numbers(r"^\| launch to end of a bare wait, beyond the command\s*\|\s*(-?[\d.]+)\s*\|\s*(-?[\d.]+)\s*\|")
    cpu_ms, wall_s, share = o.numbers(
        r"processor time while waitForCommand watched a running command: ([\d.]+) ms over ([\d.]+) s \(([\d.]+)%\)")
    return [
        table_row(f"End of a command noticed, {platform}: ms from launch beyond the command's own 1.3 s, median (worst)",
                  f"{watched[0]:.1f} ({watched[1]:.1f})", f"{bare[0]:.1f} ({bare[1]:.1f})",
                  "one bare WaitForSingleObject(INFINITE) on the same command",
                  f"{watched[0] - bare[0]:+.1f} ms"),
        table_row(f"Processor time while waitForCommand watches a running command, {platform}"
                  + (" (Wine counts it in 10 ms steps)" if "Wine" in platform else ""),
                  f"{cpu_ms:.1f} ms", f"{wall_s:.1f} s", "the wall time of that wait", f"{share:.3f} %"),
    ]


TRACE_ROWS = [
    ("writeTrace, fixed text, tracing on", "bare open/write/flush/close, same text", "fixed text"),
    ("traceFormat, progress line, tracing on", "bare open/format/flush/close, same line", "formatted progress line"),
]


def trace_rows(outdir, platform, name):
    o = Output(outdir, name)

    def figure(label):
        return o.numbers(r"^\|\s*" + re.escape(label) + r"\s*\|\s*([\d.]+)\s*\|\s*([\d.]+)\s*\|")

    rows = []
    for measured, reference, what in TRACE_ROWS:
        m, r = figure(measured), figure(reference)
        rows.append(table_row(f"Trace lines a second, {what}, {platform}", f"{m[0]:,.0f}", f"{r[0]:,.0f}",
                              "a bare loop: open for appending, write, flush, close", f"{m[0] / r[0]:.2f}"))
    off, on = figure("writeTrace, tracing off"), figure(TRACE_ROWS[0][0])
    rows.append(table_row(f"A trace call with tracing off, {platform}: ns", f"{off[1] * 1000:.0f}",
                          f"{on[1] * 1000:,.0f}", "the same call with tracing on", f"{off[1] / on[1]:.5f}"))
    return rows


SERVICE_REFERENCES = [
    ("minimalService", "a minimal service that only reports RUNNING"),
    ("minimalWorkerService", "the minimal service with one worker thread"),
    ("minimalRewriteService", "the minimal service with the worker, rewriting a file at its start"),
]
# Only started many at once: the child process it launches is what VYXService's
# start command costs the machine while the later starts wait.
LAUNCH_REFERENCE = ("minimalLaunchService", "the minimal service with the worker, rewriting a file at its start "
                    "and, once running, launching the same start command as VYXService")


def service_rows(outdir, name):
    o = Output(outdir, name)
    found = {}
    for m in re.finditer(r"^(\S+)\s+start->RUNNING ms:([\d\s.]+?)\s+RSS kB:([\d\s.?]+)$", o.text, re.M):
        starts = [float(x) for x in m.group(2).split()]
        rss = [float(x) for x in m.group(3).split() if x != "?"]
        found[m.group(1)] = (starts, rss)
    wanted = ["demoService"] + [ref for ref, _ in SERVICE_REFERENCES]
    if not all(w in found and found[w][1] for w in wanted):
        sys.exit(f"summary: {name}: no start and memory figures for {', '.join(wanted)}:\n{o.text}")
    vyx = found["demoService"]
    n = len(vyx[0])
    rows = []
    for ref, ref_is in SERVICE_REFERENCES:
        r = found[ref]
        rows.append(table_row(f"sc start to RUNNING, Wine x64: ms, median of {n} (worst)",
                              f"{statistics.median(vyx[0]):.0f} ({max(vyx[0]):.0f})",
                              f"{statistics.median(r[0]):.0f} ({max(r[0]):.0f})", ref_is,
                              f"{statistics.median(vyx[0]) / statistics.median(r[0]):.2f}"))
    for ref, ref_is in SERVICE_REFERENCES:
        r = found[ref]
        rows.append(table_row("Resident memory of the running service process, Wine x64: kB, median",
                              f"{statistics.median(vyx[1]):,.0f}", f"{statistics.median(r[1]):,.0f}", ref_is,
                              f"{statistics.median(vyx[1]) / statistics.median(r[1]):.3f}"))
    many = {}
    for m in re.finditer(r"^(\S+)\s+of (\d+) started at once, RUNNING:([\d\s]+)$", o.text, re.M):
        many[m.group(1)] = (int(m.group(2)), [int(x) for x in m.group(3).split()])
    if "demoService" not in many or "minimalService" not in many:
        sys.exit(f"summary: {name}: no counts of services started at once:\n{o.text}")
    count, vyx_counts = many["demoService"]
    for ref, ref_is in [SERVICE_REFERENCES[0], SERVICE_REFERENCES[2], LAUNCH_REFERENCE]:
        if ref not in many:
            sys.exit(f"summary: {name}: no counts of {ref} started at once:\n{o.text}")
        ref_counts = many[ref][1]
        rows.append(table_row(f"Services of {count} started at once under Wine's manager that reach RUNNING, "
                              f"Wine x64: each of {len(vyx_counts)} rounds",
                              ", ".join(map(str, vyx_counts)), ", ".join(map(str, ref_counts)),
                              f"{count} registrations of {ref_is[0].lower() + ref_is[1:]}, started the same way",
                              f"{sum(vyx_counts) / max(sum(ref_counts), 1):.2f}"))
    return rows


def size_rows(outdir):
    sizes = {}
    with open(os.path.join(outdir, "sizes.txt")) as f:
        for line in f:
            name, size = line.split()
            sizes[name] = int(size)
    pairs = [
        ("VYXService.exe, x64", "VYXService.exe-x64", "minimal_service.exe-x64", "the minimal service, same compiler and flags"),
        ("VYXService.exe, x86", "VYXService.exe-x86", "minimal_service.exe-x86", "the minimal service, same compiler and flags"),
        ("vyxctl.exe, x64", "vyxctl.exe-x64", "minimal_console.exe-x64", "a console program printing one line, same compiler and flags"),
        ("vyxctl.exe, x86", "vyxctl.exe-x86", "minimal_console.exe-x86", "a console program printing one line, same compiler and flags"),
        ("loftmeter.dll, x64", "loftmeter.dll-x64", "empty.dll-x64", "a DLL of one empty function, same compiler"),
        ("loftmeter.dll, x86", "loftmeter.dll-x86", "empty.dll-x86", "a DLL of one empty function, same compiler"),
        ("libloftmeter.so.1", "libloftmeter.so.1", "libempty.so.1", "a shared object of one empty function"),
    ]
    rows = []
    for label, name, ref, ref_is in pairs:
        if name not in sizes or ref not in sizes:
            sys.exit(f"summary: sizes.txt lacks {name} or {ref}")
        rows.append(table_row(f"Size of {label}, stripped as packaged: bytes", f"{sizes[name]:,}", f"{sizes[ref]:,}",
                              ref_is, f"{sizes[name] / sizes[ref]:.2f}"))
    return rows


def table(outdir, machine, rounds):
    lines = [f"Run on {machine}; {rounds} rounds of each kind.", "",
             "| Figure | VYX | Reference | VYX against reference | Reference is |", "|---|---:|---:|---:|---|"]
    lines += wait_rows(outdir, "Linux host", "wait-host.txt")
    lines += wait_rows(outdir, "Wine x64", "wait-wine-x64.txt")
    lines += service_rows(outdir, "service-wine-x64.txt")
    lines += trace_rows(outdir, "Linux host", "trace-host.txt")
    lines += trace_rows(outdir, "Wine x64", "trace-wine-x64.txt")
    lines += size_rows(outdir)
    return "\n".join(lines) + "\n"


def into(doc, table_file):
    text = open(doc).read()
    new = open(table_file).read()
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        sys.exit(f"summary: {doc} lacks the markers {BEGIN!r} ... {END!r}")
    text = text[:start + len(BEGIN)] + "\n" + new + text[end:]
    with open(doc, "w") as f:
        f.write(text)


def main():
    if sys.argv[1] == "--into":
        into(sys.argv[2], sys.argv[3])
    else:
        sys.stdout.write(table(sys.argv[1], sys.argv[2], sys.argv[3]))


if __name__ == "__main__":
    main()
