"""Clients that run beside the service for the whole soak, each on a thread of
its own: the page's poll of /api/state (which also collects the activity log),
an open event stream, and a subscriber on the command topics at the broker."""
import http.client
import json
import subprocess
import threading
import time

from .processes import LOGIN


def _new_part(before, now):
    """The entries of `now` that `before` did not have yet: the log is a ring,
    so `now` starts with some suffix of `before`."""
    for k in range(min(len(before), len(now)), 0, -1):
        if before[len(before) - k:] == now[:k]:
            return now[k:], True
    return now, not before


class StatePoller:
    """GET /api/state ten times a second. Its activity log, stitched together
    across polls, is the service's own account of each lifetime."""

    def __init__(self, service, stop):
        self._service = service
        self._stop = stop
        self._lock = threading.Lock()
        self._lifetime = 0
        self._seen = []  # the log as the last poll of this lifetime showed it
        self.logs = {0: []}  # lifetime → every log entry (time, level, text), in order
        self.gaps = 0  # polls that found the log had moved on by more than it holds
        self.latencies = []
        self.failed = 0
        threading.Thread(target=self._run, daemon=True).start()

    def new_lifetime(self, lifetime):
        with self._lock:
            self._lifetime = lifetime
            self._seen = []
            self.logs[lifetime] = []

    def poll(self):
        """One poll; also called outside the loop to take the log at a quiet moment."""
        with self._lock:
            lifetime = self._lifetime
        started = time.monotonic()
        status, body = self._service.request("GET", "/api/state")
        if status != 200:
            self.failed += 1
            return
        self.latencies.append(time.monotonic() - started)
        entries = [(e["time"], e["level"], e["text"]) for e in json.loads(body)["logs"]]
        with self._lock:
            if lifetime != self._lifetime:
                return  # an answer of the process that was just killed
            new, joined = _new_part(self._seen, entries)
            self.gaps += not joined
            self.logs[lifetime].extend(new)
            self._seen = entries

    def _run(self):
        while not self._stop.wait(0.1):
            self.poll()


class EventStreamReader:
    """An open GET /api/events, read as fast as it comes and opened again
    whenever the service went away."""

    def __init__(self, port, stop):
        self._port = port
        self._stop = stop
        self.frames = {}  # event type → frames received
        self.opened = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self._follow()
            except (OSError, http.client.HTTPException, ValueError):
                pass
            self._stop.wait(0.5)

    def _follow(self):
        # The connection status arrives every 5 s, so a longer silence is a fault.
        conn = http.client.HTTPConnection("127.0.0.1", self._port, timeout=15)
        try:
            conn.request("GET", "/api/events")
            answer = conn.getresponse()
            if answer.status != 200:
                return
            self.opened += 1
            while not self._stop.is_set():
                line = answer.readline()
                if not line:
                    return
                if line.startswith(b"data: "):
                    kind = json.loads(line[6:]).get("type", "?")
                    self.frames[kind] = self.frames.get(kind, 0) + 1
        finally:
            conn.close()


class CommandSubscriber:
    """mosquitto_sub on every command topic, with a session the broker keeps
    across its restarts: what the service published while the subscriber was
    reconnecting is queued for it, not lost. A message the broker had sent it
    but not seen acknowledged comes again after a restart, with the same
    message id: that is the broker's doing, and counted apart."""

    def __init__(self, broker_port, stop):
        self._argv = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-i", "soak-commands", "-c",
                      "-q", "1", "-t", f"{LOGIN}/v1/client/devices/+/+", "-F", "%m %t %p"]
        self._stop = stop
        self.arrivals = []  # (monotonic time, topic, payload)
        self.redelivered = 0
        self.restarts = 0
        self._process = None
        threading.Thread(target=self._run, daemon=True).start()

    def close(self):
        if self._process:
            self._process.terminate()

    def _run(self):
        last = {}  # topic → (message id, payload) of its last arrival
        while not self._stop.is_set():
            self._process = subprocess.Popen(self._argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            for line in self._process.stdout:
                mid, _, message = line.decode().rstrip("\n").partition(" ")
                topic, _, payload = message.partition(" ")
                if last.get(topic) == (mid, payload):
                    self.redelivered += 1
                    continue
                last[topic] = (mid, payload)
                self.arrivals.append((time.monotonic(), topic, payload))
            self._process.wait()
            # It gives up when the broker is away as it starts.
            if self._stop.wait(0.5):
                return
            self.restarts += 1
