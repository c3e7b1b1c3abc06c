"""Commands of one service lifetime: what the service's activity log says it
sent and failed to send, set against what a subscriber saw at the broker."""
import re
from collections import Counter
from dataclasses import dataclass, field

SUMMARY = re.compile(r"«(.+)»: (?:выключение|включение) — команд отправлено (\d+) из (\d+) \(источник: .+\)")
INTERRUPTED = re.compile(r"«(.+)»: последовательность прервана — отправлено (\d+) из (\d+)")
FAILED = re.compile(r"Публикация в (\S+) не удалась: ")


@dataclass
class Ledger:
    firings: Counter = field(default_factory=Counter)  # master name → firings reported
    interrupted: int = 0
    commands: int = 0  # commands of the firings reported: one per load
    sent: int = 0  # commands the log reports as published
    failed: int = 0  # commands the log reports as failed
    seen: int = 0  # commands the subscriber saw at the broker
    lost: int = 0  # reported published, never seen
    duplicates: int = 0  # seen more often than published, on a topic with no failure
    late: int = 0  # seen although reported failed
    log_lines: int = 0
    findings: list = field(default_factory=list)  # one line per topic whose figures disagree


def account(log, arrivals, loads):
    """`log`: the lifetime's activity log as (time, level, text); `arrivals`:
    (time, topic, payload) seen at the broker; `loads`: master name → its load
    topics in order. A firing commands its loads in order, so one cut short
    by a newer firing of its master has tried the first sent + failed of them."""
    ledger = Ledger(log_lines=len(log))
    expected = Counter()  # topic → commands that should have arrived
    failed = Counter()  # topic → commands reported failed
    pending = {name: [] for name in loads}  # master → failed topics not yet summed up
    master_of = {topic: name for name, topics in loads.items() for topic in topics}
    for time, _, text in log:
        if match := FAILED.match(text):
            ledger.findings.append(f"{time} {text}")
            topic = match.group(1)
            failed[topic] += 1
            ledger.failed += 1
            if topic in master_of:
                pending[master_of[topic]].append(topic)
            continue
        match = SUMMARY.match(text) or INTERRUPTED.match(text)
        if not match or match.group(1) not in loads:
            continue
        name, sent = match.group(1), int(match.group(2))
        ledger.firings[name] += 1
        ledger.sent += sent
        ledger.commands += int(match.group(3))
        tried = loads[name] if match.re is SUMMARY else loads[name][:sent + len(pending[name])]
        if match.re is INTERRUPTED:
            ledger.interrupted += 1
        for topic in tried:
            if topic not in pending[name]:
                expected[topic] += 1
        pending[name] = []
    seen = Counter(topic for _, topic, _ in arrivals)
    ledger.seen = sum(seen.values())
    for topic in sorted(expected.keys() | seen.keys()):
        extra = seen[topic] - expected[topic]
        if extra < 0:
            ledger.lost -= extra
        else:
            late = min(extra, failed[topic])
            ledger.late += late
            ledger.duplicates += extra - late
        if extra != 0:
            ledger.findings.append(_finding(topic, expected[topic], failed[topic], arrivals))
    return ledger


def _finding(topic, expected, failed, arrivals):
    """What one topic's figures are, with its two arrivals closest in time:
    for an extra command, most likely the pair it belongs to."""
    times = [(at, payload) for at, t, payload in arrivals if t == topic]
    text = f"{topic}: expected {expected}, reported failed {failed}, seen {len(times)}"
    pairs = sorted(zip(times, times[1:]), key=lambda pair: pair[1][0] - pair[0][0])
    if pairs:
        (t1, p1), (t2, p2) = pairs[0]
        text += f"; closest arrivals {p1} at {t1:.2f} s and {p2} at {t2:.2f} s"
    return text
