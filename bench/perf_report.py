"""The table and the JSON: the median of the runs with their min and max, and dorva / best peer.

Every figure is one where less is better, so the best peer is the one with the lowest median.
"""

import statistics

# (key, label, format of one value); NO_RATIO: figures too coarse or too often 0 for a ratio.
FIGURES = [
    ("char.cpu_prog", "CHAR   CPU s/MiB, program", "{:.3f}"),
    ("char.cpu_tmux", "CHAR   CPU s/MiB, tmux", "{:.3f}"),
    ("char.cpu_total", "CHAR   CPU s/MiB, total", "{:.3f}"),
    ("char.term_mib", "CHAR   MiB to terminal / MiB", "{:.2f}"),
    ("char.syscalls", "CHAR   read+write calls / MiB", "{:.0f}"),
    ("char.tail_ms", "CHAR   settled after last byte ms", "{:.0f}"),
    ("char.writer_lag_ms", "CHAR   writer held back ms", "{:.0f}"),
    ("hex.cpu_prog", "HEX    CPU s/MiB, program", "{:.3f}"),
    ("hex.cpu_tmux", "HEX    CPU s/MiB, tmux", "{:.3f}"),
    ("hex.cpu_total", "HEX    CPU s/MiB, total", "{:.3f}"),
    ("hex.term_mib", "HEX    MiB to terminal / MiB", "{:.2f}"),
    ("hex.syscalls", "HEX    read+write calls / MiB", "{:.0f}"),
    ("hex.tail_ms", "HEX    settled after last byte ms", "{:.0f}"),
    ("hex.writer_lag_ms", "HEX    writer held back ms", "{:.0f}"),
    ("idle.cpu_prog", "IDLE   CPU ms, program", "{:.2f}"),
    ("idle.cpu_tmux", "IDLE   CPU ms, tmux", "{:.2f}"),
    ("idle.wakeups", "IDLE   wake-ups, program", "{:.0f}"),
    ("keys.median_ms", "KEY    to line ms, median", "{:.3f}"),
    ("keys.p99_ms", "KEY    to line ms, p99", "{:.3f}"),
    ("keys.cpu_us", "KEY    CPU us per key, program", "{:.1f}"),
    ("keys.wakeups", "KEY    wake-ups per key, program", "{:.2f}"),
    ("start.device_ms", "START  device open ms", "{:.1f}"),
    ("start.first_output_ms", "START  first output ms", "{:.1f}"),
    ("start.screen_ms", "START  first screen done ms", "{:.1f}"),
    ("rss_mib", "RSS    peak MiB", "{:.2f}"),
]
# Polled every 20 ms, or 0 for a program that keeps up: shown, but no ratio.
NO_RATIO = {"char.tail_ms", "hex.tail_ms", "char.writer_lag_ms", "hex.writer_lag_ms"}


def summarise(runs):
    """{figure: {"median", "min", "max", "runs": [...]}} over a program's list of run dicts."""
    out = {}
    for key, _, _ in FIGURES:
        values = [r[key] for r in runs if r.get(key) is not None]
        if values:
            out[key] = {"median": statistics.median(values), "min": min(values),
                        "max": max(values), "runs": values}
    return out


def ratio(summaries, subject, others):
    """{figure: subject's median / the lowest median among `others`}; None where undefined."""
    out = {}
    if subject not in summaries:
        return out
    for key, _, _ in FIGURES:
        if key in NO_RATIO:
            continue
        mine = summaries[subject].get(key)
        best = [summaries[o][key]["median"] for o in others if key in summaries.get(o, {})]
        if mine is None or not best:
            continue
        low = min(best)
        out[key] = mine["median"] / low if low > 0 else None
    return out


def _cell(summary, fmt, show_range):
    if summary is None:
        return "-"
    text = fmt.format(summary["median"])
    if show_range and len(summary["runs"]) > 1:
        text += f" ({fmt.format(summary['min'])}..{fmt.format(summary['max'])})"
    return text


def table(summaries, programs, notes, subject="dorva"):
    """The table as text: one row per figure measured, one column per program, then the ratio."""
    peers = [p for p in programs if not p.startswith(subject)]
    ratios = ratio(summaries, subject, peers)
    show_range = any(len(v["runs"]) > 1 for s in summaries.values() for v in s.values())
    header = ["figure"] + programs + ([f"{subject}/best"] if subject in programs else [])
    rows = []
    for key, label, fmt in FIGURES:
        if not any(key in summaries.get(p, {}) for p in programs):
            continue
        row = [label]
        for p in programs:
            row.append(notes.get(p) or _cell(summaries.get(p, {}).get(key), fmt, show_range))
        if subject in programs:
            r = ratios.get(key, "-")
            if r is None and key not in NO_RATIO:
                both_zero = summaries.get(subject, {}).get(key, {}).get("median") == 0
                r = "0/0" if both_zero else "peer 0"
            row.append(r if isinstance(r, str) else f"{r:.2f}x")
        rows.append(row)
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    lines = ["  ".join(str(c).ljust(w) for c, w in zip(header, widths)).rstrip()]
    lines.append("  ".join("-" * w for w in widths))
    for r in rows:
        lines.append("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    return "\n".join(lines)
