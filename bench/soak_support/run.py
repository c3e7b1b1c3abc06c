"""One soak run: the broker, the simulator, the service and its clients, the
trigger pressed every 2 s, the broker restarted and the service killed on a
schedule, and the figures a report is made of."""
import datetime
import json
import os
import random
import signal
import sys
import threading
import time
from dataclasses import dataclass, field

from . import metrics
from .ledger import Ledger, account
from .load import StateChurn
from .processes import LOGIN, Broker, Service, Simulator, proc_status
from .watchers import CommandSubscriber, EventStreamReader, StatePoller

TRIGGER = "discrete_1"
PRESS_EVERY = 2.0
SAMPLE_EVERY = 10.0
SETTLE = 3.0  # after the last press: the paced sequence takes under 1 s
BROKER_KILL_DELAY = 0.3  # after a press: the paced master is halfway through its loads
DEVICES = sum(Simulator.SIZE.values())


def _master(number, name, step_ms, loads, enabled=True, trigger=TRIGGER):
    return {"id": f"ms-{number}", "name": name, "enabled": enabled, "mode": "toggle", "edge": "rising",
            "debounceMs": 300, "stepMs": step_ms, "triggers": [trigger], "loads": loads, "snapshot": []}


# Two masters on the same trigger, one sending its commands at once and one
# pacing them; a third, never fired, is edited as the service is killed.
MASTERS = [
    _master(1, "Сразу", 0, [f"relay_{n}" for n in range(1, 11)]),
    _master(2, "С паузой", 150, [f"relay_{n}" for n in range(11, 15)]),
    _master(3, "Запись", 0, ["relay_300"], enabled=False, trigger="discrete_20"),
]
FIRED = MASTERS[:2]


def _topic(device):
    return f"{LOGIN}/v1/client/devices/{device}/State"


@dataclass
class Lifetime:
    """One process of the service, from its start to its kill or the end."""
    number: int
    pid: int
    started: float
    ended: float = 0.0
    end: str = ""  # "kill -9", "crash", "end of run"
    metrics: dict | None = None
    ledger: Ledger | None = None


@dataclass
class SettingsCheck:
    """The settings file after a kill -9."""
    valid_json: bool
    accepted: bool
    edit_answered: bool  # the edit in flight at the kill was answered first


@dataclass
class Figures:
    minutes: float
    samples: list = field(default_factory=list)  # (seconds into the run, lifetime, VmRSS KiB, threads)
    lifetimes: list = field(default_factory=list)
    settings: list = field(default_factory=list)
    presses: int = 0
    broker_restarts: list = field(default_factory=list)  # (seconds into the run, signal)
    crashes: int = 0
    states_sent: int = 0
    sim_failed_publishes: int = 0
    stream_frames: dict = field(default_factory=dict)
    streams_opened: int = 0
    subscriber_restarts: int = 0
    redelivered: int = 0
    poll_latencies: list = field(default_factory=list)
    polls_failed: int = 0
    log_gaps: int = 0


def schedule(minutes):
    """Seconds into the run of the broker restarts and of the service kills:
    every 3 minutes and twice in a long run, at least once each in a short one."""
    length = minutes * 60
    interval = min(180, length / 2)
    restarts = []
    while (len(restarts) + 0.5) * interval < length - 15:
        restarts.append((len(restarts) + 0.5) * interval)
    count = 2 if minutes >= 6 else 1
    kills = []
    for k in range(1, count + 1):
        at = length * k / (count + 1)
        if any(abs(at - r) < 20 for r in restarts):
            at += 30
        kills.append(at)
    return restarts, kills


def say(text):
    print(f"[soak {time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


class Soak:
    def __init__(self, minutes, build_dir, folder):
        self.figures = Figures(minutes)
        self._stop = threading.Event()
        try:
            self._broker = Broker(folder)
            self._simulator = Simulator(os.path.join(build_dir, "controller-sim"), self._broker.port)
            self._subscriber = CommandSubscriber(self._broker.port, self._stop)
            busy = {TRIGGER} | {load for m in MASTERS for load in m["loads"]}
            self._churn = StateChurn(self._simulator, [d for d in Simulator.device_ids() if d not in busy], self._stop)
            self._service = Service(os.path.join(build_dir, "qzv-masterswitch"), folder, self._broker.port, MASTERS)
            with open(self._service.settings_path, "rb") as f:
                self._first_settings = f.read()
            self._poller = StatePoller(self._service, self._stop)
            self._events = EventStreamReader(self._service.port, self._stop)
            self._start = time.monotonic()
            self._start_service()
        except Exception:
            self.abandon()
            raise

    def run(self):
        length = self.figures.minutes * 60
        restarts, kills = schedule(self.figures.minutes)
        say(f"{self.figures.minutes} min: broker restarts at {restarts} s, service kills at {kills} s")
        next_press = next_sample = self._since()
        while self._since() < length:
            if self._service.exited():
                self._service_crashed()
                next_press = self._since()
            if self._since() >= next_sample:
                self._sample()
                next_sample = self._since() + SAMPLE_EVERY
            if self._since() >= next_press:
                self._simulator.send([f"press {TRIGGER}"])
                self.figures.presses += 1
                next_press += PRESS_EVERY
                if restarts and self._since() >= restarts[0]:
                    restarts.pop(0)
                    self._restart_broker()
            if kills and self._since() >= kills[0]:
                kills.pop(0)
                self._kill_service()
                next_press = self._since()
            time.sleep(max(0.0, min(next_press, next_sample, length) - self._since()))
        self._settle("end of run")
        self._shut_down()
        return self.figures

    def _since(self):
        return time.monotonic() - self._start

    def _current(self):
        return self.figures.lifetimes[-1]

    def _start_service(self):
        self._service.start()
        self._service.wait_ready(DEVICES)
        number = len(self.figures.lifetimes) + 1
        self._poller.new_lifetime(number)
        self.figures.lifetimes.append(Lifetime(number, self._service.pid, self._since()))
        say(f"service lifetime {number} (pid {self._service.pid}) ready")

    def _sample(self):
        try:
            rss, threads = proc_status(self._service.pid)
        except (OSError, KeyError):
            return  # between a crash and its notice
        self.figures.samples.append((self._since(), self._current().number, rss, threads))

    def _restart_broker(self):
        """Kills the broker, as a crash or a pulled plug would."""
        time.sleep(BROKER_KILL_DELAY)
        signo = signal.SIGKILL
        say(f"restarting the broker after {signo.name}")
        self.figures.broker_restarts.append((self._since(), signo.name))
        self._broker.restart(signo)

    def _settle(self, end):
        """Closes the current lifetime at a quiet moment: no press for a while,
        every sequence over, the whole log taken."""
        time.sleep(SETTLE)
        self._poller.poll()
        lifetime = self._current()
        lifetime.metrics = metrics.scrape(self._service)
        lifetime.ended = self._since()
        lifetime.end = end
        self._sample()

    def _kill_service(self):
        self._settle("kill -9")
        answered = threading.Event()
        edit = _master(3, f"Запись {len(self.figures.lifetimes)}", 0, ["relay_300"], enabled=False,
                       trigger="discrete_20")

        def save():
            if self._service.request("POST", "/api/masters", edit)[0] == 200:
                answered.set()

        threading.Thread(target=save, daemon=True).start()
        time.sleep(random.uniform(0, 0.03))
        self._service.kill9()
        say("service killed with SIGKILL")
        self._poller.new_lifetime(None)
        self.figures.settings.append(self._check_settings(answered.is_set()))

    def _check_settings(self, edit_answered):
        try:
            with open(self._service.settings_path) as f:
                json.load(f)
            valid = True
        except (OSError, ValueError):
            valid = False
        accepted = False
        if valid:
            try:
                self._start_service()
                status, body = self._service.request("GET", "/api/masters")
                accepted = status == 200 and {m["id"] for m in MASTERS} <= {m["id"] for m in json.loads(body)}
            except RuntimeError:
                self._service.kill9()
        if not accepted:
            # Go on from the first settings, so the rest of the run still counts.
            with open(self._service.settings_path, "wb") as f:
                f.write(self._first_settings)
            if self._service.exited():
                self._start_service()
        return SettingsCheck(valid, accepted, edit_answered)

    def _service_crashed(self):
        say("the service ended by itself")
        self.figures.crashes += 1
        lifetime = self._current()
        lifetime.ended = self._since()
        lifetime.end = "crash"
        self._poller.new_lifetime(None)
        self._start_service()

    def _shut_down(self):
        self._stop.set()
        self._service.stop()
        self._subscriber.close()
        self._simulator.stop()
        self._broker.stop()
        self._account()
        f = self.figures
        f.states_sent = self._churn.sent
        f.sim_failed_publishes = self._simulator.failed_publishes
        f.stream_frames = dict(self._events.frames)
        f.streams_opened = self._events.opened
        f.subscriber_restarts = self._subscriber.restarts
        f.redelivered = self._subscriber.redelivered
        f.poll_latencies = list(self._poller.latencies)
        f.polls_failed = self._poller.failed
        f.log_gaps = self._poller.gaps

    def _account(self):
        loads = {m["name"]: [_topic(d) for d in m["loads"]] for m in FIRED}
        arrivals = [(at - self._start, topic, payload) for at, topic, payload in self._subscriber.arrivals]
        started = datetime.datetime.now() - datetime.timedelta(seconds=self._since())

        def run_time(clock):
            at = datetime.datetime.combine(started.date(), datetime.time.fromisoformat(clock))
            if at < started - datetime.timedelta(hours=12):
                at += datetime.timedelta(days=1)  # past midnight
            return (at - started).total_seconds()

        begin = 0.0
        for lifetime in self.figures.lifetimes:
            mine = [a for a in arrivals if begin <= a[0] < lifetime.ended]
            lifetime.ledger = account(self._poller.logs.get(lifetime.number, []), mine, loads, run_time)
            begin = lifetime.ended

    def abandon(self):
        """Ends every program the run started, after an error."""
        self._stop.set()
        for part, stop in (("_service", "kill9"), ("_subscriber", "close"), ("_simulator", "stop"),
                           ("_broker", "stop")):
            try:
                getattr(getattr(self, part), stop)()
            except Exception:  # noqa: BLE001 -- the first error is the one reported
                pass
