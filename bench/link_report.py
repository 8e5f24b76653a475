"""Figures of the runs over emulated links: a table per profile and size, the targets, the
`ratio SIZE CONTENDER: X` lines, and the plot of wall times that goes into bench/RESULTS.md.

Each link run leaves one JSON file per profile; publish() builds the section of RESULTS.md
between its two markers from all of them, so that profiles run one by one (or side by side, each
in namespaces of its own) end up in one report and one plot.
"""
import glob
import json
import os
import statistics

import link as linkmod

MIB = 1 << 20
BEGIN = "<!-- link results: written by bench/run.sh --link; edits here are overwritten -->"
END = "<!-- end of link results -->"
PLOT_NAME = "link-wall.svg"
RECEIVE_TIMEOUT_MS = 5000
LABELS = {"ours": "quorvane-fetch", "ours-resume": "quorvane-fetch resume 50%", "aria2c": "aria2c -x4 -s4",
          "aria2c-resume": "aria2c resume 50%", "curl": "curl alone", "curl4": "4 curl ranges joined"}
SHORT = {"ours": "ours", "ours-resume": "ours-resume", "aria2c": "aria2c", "aria2c-resume": "aria2c-resume",
         "curl": "curl", "curl4": "curl4"}
LOSSY = {"long", "wifi", "bad"}  # four connections must pay off here: at most 0.6 of curl alone


def valid(runs):
    return [s for s in runs if s]


def median_of(runs, field="wall"):
    values = [s[field] for s in valid(runs)]
    return statistics.median(values) if values else None


def spread(values, fmt):
    if not values:
        return "n/a"
    return f"{fmt.format(statistics.median(values))} [{fmt.format(min(values))}–{fmt.format(max(values))}]"


def base_of(key):
    return "ours-resume" if key == "aria2c-resume" else "ours"


def ratio(samples, key):
    """Median wall of ours (our resume against aria2c's resume) ÷ median wall of key."""
    ours, theirs = median_of(samples.get(base_of(key), [])), median_of(samples.get(key, []))
    return ours / theirs if ours and theirs else None


def size_tag(size):
    return f"{size // MIB}MiB"


def congestion_of(entry):
    return entry["verification"].get("congestion", "bbr")  # the runs before the option had bbr


def link_tag(entry):
    """The profile, and the origin's congestion control where it is not the default cubic."""
    cc = congestion_of(entry)
    return entry["profile"] + ("" if cc == "cubic" else f"/{cc}")


def table(entry, name, sized):
    profile = linkmod.PROFILES[entry["profile"]]
    samples, size = sized["samples"], sized["size"]
    mib = size / MIB
    runs = len(next(iter(samples.values()))) if samples else 0
    lines = [f"#### {link_tag(entry)}, {mib:.0f} MiB ({runs} runs each)", "",
             "| contender | wall s | MiB/s | share of the link | retransmitted segments | attempts | "
             "attempts ended by a time-out | peak RSS MiB | ours ÷ this, wall (medians) |",
             "|---|---|---|---|---|---|---|---|---|"]
    for key, runs_of in samples.items():
        ok = valid(runs_of)
        fetched = mib / 2 if key.endswith("-resume") else mib
        rates = [fetched / s["wall"] for s in ok]
        share = [100 * r * MIB * 8 / 1e6 / profile.mbit for r in rates]
        retrans = [s.get("retrans_pct", 0.0) for s in ok]
        attempts = [s["attempts"] for s in ok if "attempts" in s]
        timeouts = [s["timeouts"] for s in ok if "timeouts" in s]
        r = ratio(samples, key) if key not in ("ours", "ours-resume") else None
        failed = len(runs_of) - len(ok)
        label = LABELS.get(key, key) + (f" ({failed} failed)" if failed else "")
        lines.append(f"| {label} | {spread([s['wall'] for s in ok], '{:.2f}')} | {spread(rates, '{:.1f}')} | "
                     f"{spread(share, '{:.0f}')} % | {spread(retrans, '{:.2f}')} % | "
                     f"{spread(attempts, '{:.0f}') if attempts else '–'} | "
                     f"{sum(timeouts) if timeouts else '–'} | {spread([s['rss_kib'] / 1024 for s in ok], '{:.1f}')} | "
                     f"{f'{r:.2f}' if r else '–'} |")
    lines.append("")
    ranges = [sorted(s["range_seconds"]) for s in valid(samples.get("ours", [])) if len(s.get("range_seconds", [])) == 4]
    if ranges:
        lines.append("- our four ranges, round by round, seconds each took at the origin (the slowest sets the wall): "
                     + "; ".join(", ".join(f"{t:.1f}" for t in r) for r in ranges))
    for key in ("ours", "ours-resume"):
        for s in valid(samples.get(key, [])):
            if s.get("retry_codes"):
                lines.append(f"- {LABELS[key]}, round {s['round']}: retries after codes "
                             f"{', '.join(map(str, s['retry_codes']))}; timeline: " + "; ".join(s.get("timeline", [])))
    if lines[-1] != "":
        lines.append("")
    return lines


def targets(entry, sized):
    profile = linkmod.PROFILES[entry["profile"]]
    samples = sized["samples"]
    checks = []

    def judge(text, value, limit):
        if value is None:
            checks.append(f"{text}: n/a")
        else:
            checks.append(f"{text}: {value:.2f} (target ≤ {limit}) {'met' if value <= limit else 'MISSED'}")
    judge("ours ÷ aria2c", ratio(samples, "aria2c"), 1.0)
    if profile.name in LOSSY:
        judge("ours ÷ curl alone", ratio(samples, "curl"), 0.6)
    rss = [s["rss_kib"] / 1024 for k in ("ours", "ours-resume") for s in valid(samples.get(k, []))]
    if rss:
        checks.append(f"peak RSS: {max(rss):.1f} MiB (target < 16) {'met' if max(rss) < 16 else 'MISSED'}")
    timeouts = sum(s.get("timeouts", 0) for k in ("ours", "ours-resume") for s in valid(samples.get(k, [])))
    rtt = entry["verification"]["rtt_ms"]
    if rtt < RECEIVE_TIMEOUT_MS:
        checks.append(f"attempts ended by a time-out: {timeouts} (target 0) {'met' if timeouts == 0 else 'MISSED'}")
    return f"- {link_tag(entry)}, {sized['size'] // MIB} MiB: " + "; ".join(checks)


def ratio_lines(entry):
    """`ratio SIZE CONTENDER: X`; SIZE carries the profile after an @ on a link."""
    lines = []
    for sized in entry["sizes"].values():
        for key in sized["samples"]:
            if key in ("ours", "ours-resume"):
                continue
            r = ratio(sized["samples"], key)
            tag = f"{size_tag(sized['size'])}@{link_tag(entry)}"
            lines.append(f"ratio {tag} {SHORT.get(key, key)}: {r:.2f}" if r else f"ratio {tag} {SHORT.get(key, key)}: n/a")
    return lines


def entry_report(entry):
    profile = linkmod.PROFILES[entry["profile"]]
    lines = [f"### {link_tag(entry)}: {profile.text}, origin's TCP congestion control {congestion_of(entry)}", "",
             "- " + linkmod.describe_verification(profile, entry["verification"]),
             f"- run of {entry['when']}, tree {entry['revision']}", ""]
    for name, sized in entry["sizes"].items():
        lines += table(entry, name, sized)
    return lines


def merge_entries(old, new):
    """The rounds of new added to those of old (same profile, sizes and congestion control):
    more rounds over several runs. The verification shown is the newest; all are kept."""
    merged = dict(new)
    merged["runs"] = old.get("runs", 0) + new.get("runs", 0)
    merged["verifications"] = old.get("verifications", [old["verification"]]) + [new["verification"]]
    merged["when"] = f"{old['when']} and {new['when']}" if old["when"] != new["when"] else new["when"]
    merged["sizes"] = {}
    for name, sized in new["sizes"].items():
        before = old["sizes"].get(name, {"samples": {}})["samples"]
        samples = {k: before.get(k, []) + runs for k, runs in sized["samples"].items()}
        merged["sizes"][name] = {"size": sized["size"], "samples": samples}
    return merged


def load_entries(results_dir):
    entries = []
    for path in sorted(glob.glob(f"{results_dir}/link-*.json")):
        with open(path) as f:
            entries.append(json.load(f))
    order = list(linkmod.PROFILES)
    return sorted(entries, key=lambda e: (congestion_of(e) != "cubic",
                                          order.index(e["profile"]) if e["profile"] in order else 99,
                                          min([s["size"] for s in e["sizes"].values()] or [0])))


def plot(entries, path):
    """Median wall time per profile and contender, one panel per payload size (log scale)."""
    sizes = sorted({s["size"] for e in entries for s in e["sizes"].values()})
    keys = [k for k in LABELS if any(k in s["samples"] for e in entries for s in e["sizes"].values())]
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return plot_by_hand(entries, sizes, keys, path)
    fig, axes = plt.subplots(1, len(sizes), figsize=(5.5 * len(sizes), 4.2), squeeze=False)
    for ax, size in zip(axes[0], sizes):
        rows = [e for e in entries if any(s["size"] == size for s in e["sizes"].values())]
        width = 0.8 / max(1, len(keys))
        lowest = float("inf")
        for i, key in enumerate(keys):
            xs, ys = [], []
            for j, e in enumerate(rows):
                sized = next(s for s in e["sizes"].values() if s["size"] == size)
                m = median_of(sized["samples"].get(key, []))
                if m:
                    xs.append(j + (i - (len(keys) - 1) / 2) * width)
                    ys.append(m)
            ax.bar(xs, ys, width, label=LABELS[key])
            lowest = min([lowest] + ys)
        ax.set_xticks(range(len(rows)))
        ax.set_xticklabels([link_tag(e) for e in rows], rotation=30, fontsize=8)
        ax.set_yscale("log")
        if lowest != float("inf"):
            ax.set_ylim(bottom=lowest / 2)
        ax.set_ylabel("wall s (median, log scale)")
        ax.set_title(f"{size // MIB} MiB")
        ax.grid(axis="y", which="both", alpha=0.3)
    axes[0][0].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, format="svg", metadata={"Date": None})
    plt.close(fig)
    return path


def plot_by_hand(entries, sizes, keys, path):
    """The same plot as plain SVG, where matplotlib is missing: bars on a linear scale."""
    import math
    colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b"]
    panel_w, h, top, bottom = 420, 300, 30, 40
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{panel_w * len(sizes) + 160}" height="{h}" '
           'font-family="sans-serif" font-size="11">']
    for p, size in enumerate(sizes):
        rows = [e for e in entries if any(s["size"] == size for s in e["sizes"].values())]
        values = {}
        for e in rows:
            sized = next(s for s in e["sizes"].values() if s["size"] == size)
            for k in keys:
                values[(link_tag(e), k)] = median_of(sized["samples"].get(k, []))
        top_value = max([v for v in values.values() if v] or [1])
        scale = lambda v: (h - top - bottom) * math.log10(1 + v) / math.log10(1 + top_value)
        x0 = p * panel_w + 40
        out.append(f'<text x="{x0}" y="18">{size // MIB} MiB: median wall s, log(1+s) scale</text>')
        group = (panel_w - 60) / max(1, len(rows))
        bar = group * 0.8 / max(1, len(keys))
        for j, e in enumerate(rows):
            gx = x0 + j * group
            out.append(f'<text x="{gx + group * 0.4:.0f}" y="{h - 20}" text-anchor="middle">{link_tag(e)}</text>')
            for i, k in enumerate(keys):
                v = values.get((link_tag(e), k))
                if not v:
                    continue
                bh = scale(v)
                out.append(f'<rect x="{gx + i * bar:.1f}" y="{h - bottom - bh:.1f}" width="{bar:.1f}" '
                           f'height="{bh:.1f}" fill="{colours[i % 6]}"><title>{LABELS[k]}: {v:.2f} s</title></rect>')
    for i, k in enumerate(keys):
        y = top + 16 * i
        x = panel_w * len(sizes) + 10
        out.append(f'<rect x="{x}" y="{y}" width="10" height="10" fill="{colours[i % 6]}"/>'
                   f'<text x="{x + 14}" y="{y + 9}">{LABELS[k]}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return path


def publish(results_dir, results_md):
    """Rewrites the link section of RESULTS.md (and its plot) from every link result so far;
    returns the section's text."""
    entries = load_entries(results_dir)
    if not entries:
        return ""
    plot_path = os.path.join(os.path.dirname(results_md), PLOT_NAME)
    plot(entries, plot_path)
    lines = [BEGIN, "## On emulated links", "",
             "`bash bench/run.sh --link PROFILE` (see bench/README.md): nginx in a "
             "network namespace of its own, the contenders in the benchmark's, joined by a VDE hub and a "
             "wirefilter (delay, jitter, loss and bandwidth in both directions). Each profile is verified "
             "before its rounds: the round trip of TCP connects and the bandwidth of one curl stream. "
             "Share of the link: goodput (bytes the contender fetched ÷ wall) against the profile's "
             "bandwidth. Retransmitted segments: the origin's TCP counters over the run, in % of the "
             "segments it sent. Attempts and time-outs: from our program's progress lines.", "",
             f"![wall time per profile and contender]({PLOT_NAME})", ""]
    targets_lines, ratios = [], []
    for e in entries:
        lines += entry_report(e)
        targets_lines += [targets(e, s) for s in e["sizes"].values()]
        ratios += ratio_lines(e)
    lines += ["### Targets on links", ""] + targets_lines + ["", "### Ratios (median wall of ours ÷ theirs)", "",
                                                             "```"] + ratios + ["```", "", END]
    section = "\n".join(lines)
    text = open(results_md).read() if os.path.exists(results_md) else "# Benchmark results\n"
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        text = head + section + rest.split(END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(results_md, "w") as f:
        f.write(text)
    return section
