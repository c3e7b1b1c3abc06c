"""The soak's figures as a Markdown section, ending with one verdict per goal."""
import time

from . import metrics

WARM_UP = 60.0  # seconds of a lifetime before its memory counts as settled
GROWTH_GOAL_KIB = 1024


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(str(cell) for cell in row) + " |")
    print()


def _mib(kib):
    return "n/a" if kib is None else f"{kib / 1024:.2f}"


def _signed_mib(kib):
    return "n/a" if kib is None else f"{kib / 1024:+.2f}"


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def heading(minutes):
    print(f"\n## Soak: {minutes:g} minutes of everyday load and faults\n\nStarted at {time.strftime('%H:%M:%S')} "
          f"local time (the activity log's clock). Load average at start: {load_average()} (2 cores shared).\n",
          flush=True)


def _growth(samples, lifetime):
    """VmRSS from the first sample after the warm-up to the lifetime's last, in KiB."""
    mine = [s for s in samples if s[1] == lifetime.number]
    settled = [s for s in mine if s[0] - lifetime.started >= WARM_UP]
    if not settled:
        return None, None
    return settled[0][2], mine[-1][2] - settled[0][2]


def _memory(f):
    every = 1 if len(f.samples) <= 30 else 6
    table(["s into the run", "lifetime", "VmRSS, MiB", "threads"],
          [(f"{t:.0f}", n, _mib(rss), threads) for i, (t, n, rss, threads) in enumerate(f.samples)
           if i % every == 0 or i == len(f.samples) - 1])
    rows, growths = [], []
    for lifetime in f.lifetimes:
        mine = [s for s in f.samples if s[1] == lifetime.number]
        baseline, growth = _growth(f.samples, lifetime)
        if growth is not None:
            growths.append(growth)
        rows.append((lifetime.number, lifetime.pid, f"{(lifetime.ended - lifetime.started) / 60:.1f}", lifetime.end,
                     _mib(mine[0][2] if mine else None), _mib(baseline), _mib(mine[-1][2] if mine else None),
                     _signed_mib(growth), f"{min(s[3] for s in mine)}–{max(s[3] for s in mine)}" if mine else "n/a"))
    table(["lifetime", "pid", "minutes", "ended by", "VmRSS first, MiB", "after 1 min, MiB", "last, MiB",
           "growth after 1 min, MiB", "threads"], rows)
    first = _growth(f.samples, f.lifetimes[0])[0] if f.lifetimes else None
    overall = None if first is None or not f.samples else f.samples[-1][2] - first
    print(f"Sampled every 10 s. Overall, from the first lifetime's first minute to the end of the run: "
          f"{_signed_mib(overall)} MiB.\n")
    return max(growths) if growths else None


COUNTERS = ("qzv_firings_total", "qzv_commands_published_total", "qzv_commands_failed_total")
LEDGER = ("interrupted", "commands", "sent", "failed", "seen", "lost", "duplicates", "late", "unacknowledged")


def _commands(f):
    """One row per lifetime and their sums (a restarted service counts from 0
    again); returns the sums of the ledger's figures."""
    rows = []
    sums = dict.fromkeys(("at once", "paced") + COUNTERS + LEDGER, 0)
    for lifetime in f.lifetimes:
        figures = {"at once": lifetime.ledger.firings["Сразу"], "paced": lifetime.ledger.firings["С паузой"]}
        figures |= {name: metrics.total(lifetime.metrics, name) for name in COUNTERS}
        figures |= {name: getattr(lifetime.ledger, name) for name in LEDGER}
        for name, value in figures.items():
            sums[name] = None if value is None or sums[name] is None else sums[name] + value
        rows.append((lifetime.number, *_command_cells(figures)))
    rows.append(("all", *_command_cells(sums)))
    table(["lifetime", "firings in the log (at once / paced)", "firings counted", "published (counter)",
           "failed (counter)", "cut short", "their commands", "sent (log)", "failed (log)", "seen at the broker",
           "lost", "duplicates", "late", "unacknowledged"], rows)
    print(f"{f.presses} presses of the trigger, each firing both masters (10 and 4 loads); presses while the broker "
          "was away reach nobody. \"Lost\": reported sent, never seen at the broker; \"duplicates\": seen more often "
          "than sent; \"late\": seen after it was reported failed; \"unacknowledged\": reported failed, but seen "
          "before that: the broker took it and was killed before acknowledging it. Counters come from GET /metrics "
          "just before each kill and at the end (n/a: the service has no /metrics).\n")
    for lifetime in f.lifetimes:
        for finding in lifetime.ledger.findings:
            print(f"- lifetime {lifetime.number}: {finding}")
    print()
    return sums


def _command_cells(figures):
    counted = ["n/a" if figures[name] is None else f"{figures[name]:.0f}" for name in COUNTERS]
    return [f"{figures['at once']} / {figures['paced']}", *counted, *(figures[name] for name in LEDGER)]


def _traffic(f):
    last = f.lifetimes[-1].metrics if f.lifetimes else None
    latencies = sorted(f.poll_latencies)

    def percentile(p):
        return f"{latencies[min(len(latencies) - 1, int(len(latencies) * p / 100))] * 1000:.0f}" if latencies else "n/a"

    def counter(name):
        value = metrics.total(last, name)
        return "n/a" if value is None else f"{value:.0f}"

    frames = ", ".join(f"{kind} {count}" for kind, count in sorted(f.stream_frames.items()))
    table(["what", "figure"], [
        ("state messages sent through the simulator (200/s)", f.states_sent),
        ("states the simulator could not publish (broker away)", f.sim_failed_publishes),
        ("broker restarts: s into the run, after", ", ".join(f"{t:.1f} {how}" for t, how in f.broker_restarts)),
        ("GET /api/state: answered / failed", f"{len(latencies)} / {f.polls_failed}"),
        ("GET /api/state: p50 / p95 / max, ms", f"{percentile(50)} / {percentile(95)} / {percentile(100)}"),
        ("activity log: polls that found a gap", f.log_gaps),
        ("event stream: opened / frames by type", f"{f.streams_opened} / {frames}"),
        ("command subscriber: restarts / the broker's own redeliveries to it (not counted)",
         f"{f.subscriber_restarts} / {f.redelivered}"),
        ("last lifetime: broker connections / connected", f"{counter('qzv_broker_connections_total')} / "
                                                          f"{counter('qzv_broker_connected')}"),
        ("last lifetime: stream events dropped / streams open", f"{counter('qzv_stream_events_dropped_total')} / "
                                                                f"{counter('qzv_streams_open')}"),
        ("last lifetime: delivery queue length", counter("qzv_delivery_queue_length")),
        ("unexpected service exits", f.crashes),
    ])


def _settings(f):
    table(["kill -9", "valid JSON", "service starts with it and keeps both masters", "edit in flight answered"],
          [(i + 1, c.valid_json, c.accepted, c.edit_answered) for i, c in enumerate(f.settings)])
    return sum(not (c.valid_json and c.accepted) for c in f.settings)


def verdicts(f):
    """Prints the report; returns whether every goal was met."""
    growth = _memory(f)
    totals = _commands(f)
    _traffic(f)
    unreadable = _settings(f)
    goals = [
        (f"VmRSS growth after the first minute, worst lifetime: {_signed_mib(growth)} MiB (goal ≤ 1 MiB)",
         growth is not None and growth <= GROWTH_GOAL_KIB),
        (f"commands lost: {totals['lost']} of {totals['sent']} (goal 0)", totals["lost"] == 0),
        (f"duplicate commands: {totals['duplicates']} (goal 0)", totals["duplicates"] == 0),
        (f"late commands: {totals['late']} of {totals['failed']} reported failed (goal 0)", totals["late"] == 0),
        (f"unreadable settings after kill -9: {unreadable} of {len(f.settings)} (goal 0)", unreadable == 0),
        (f"unexpected service exits: {f.crashes} (goal 0)", f.crashes == 0),
    ]
    for text, met in goals:
        print(f"- {text}: {'met' if met else 'missed'}")
    print(f"\nLoad average at end: {load_average()}.\n", flush=True)
    return all(met for _, met in goals)
