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
    duplicates: int = 0  # seen more often than published or reported failed
    late: int = 0  # seen after it was reported failed
    # Seen before it was reported failed: the broker took it and died before
    # its acknowledgement came back; it was not sent again.
    unacknowledged: int = 0
    log_lines: int = 0
    findings: list = field(default_factory=list)  # one line per topic whose figures disagree


def account(log, arrivals, loads, run_time):
    """`log`: the lifetime's activity log as (time, level, text); `arrivals`:
    (time, topic, payload) seen at the broker; `loads`: master name → its load
    topics in order; `run_time`: a log time (HH:MM:SS) as seconds into the run,
    as the arrivals' times are. A firing commands its loads in order, so one
    cut short by a newer firing of its master has tried the first sent +
    failed of them."""
    ledger = Ledger(log_lines=len(log))
    expected = Counter()  # topic → commands that should have arrived
    failed = Counter()  # topic → commands reported failed
    failed_at = {}  # topic → when each failure was reported
    sent_at = {}  # topic → when each firing that sent to it was summed up
    pending = {name: [] for name in loads}  # master → failed topics not yet summed up
    master_of = {topic: name for name, topics in loads.items() for topic in topics}
    for time, _, text in log:
        if match := FAILED.match(text):
            ledger.findings.append(f"{time} {text}")
            topic = match.group(1)
            failed[topic] += 1
            failed_at.setdefault(topic, []).append(run_time(time))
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
                sent_at.setdefault(topic, []).append(run_time(time))
        pending[name] = []
    seen = Counter(topic for _, topic, _ in arrivals)
    ledger.seen = sum(seen.values())
    for topic in sorted(expected.keys() | seen.keys()):
        extra = seen[topic] - expected[topic]
        if extra < 0:
            ledger.lost -= extra
        else:
            late = min(extra, _late(topic, failed_at.get(topic, []), sent_at.get(topic, []), arrivals))
            unacknowledged = min(extra - late, failed[topic])
            ledger.late += late
            ledger.unacknowledged += unacknowledged
            ledger.duplicates += extra - late - unacknowledged
        if extra != 0:
            ledger.findings.append(_finding(topic, expected[topic], failed[topic], arrivals))
    return ledger


def _late(topic, failures, sends, arrivals):
    """Arrivals after a failure's report beyond the commands sent since. Log
    times are whole seconds and a firing is summed up within a second of its
    commands, so both are counted from 2 s after the report on."""
    late = 0
    for reported in failures:
        cut = reported + 2
        arrived = sum(1 for at, t, _ in arrivals if t == topic and at > cut)
        sent = sum(1 for at in sends if at >= cut - 1)
        late = max(late, arrived - sent)
    return late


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
