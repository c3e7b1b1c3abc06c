"""The three programs a soak run keeps alive: a mosquitto broker, the controller
simulator and the service itself, each on loopback with its files in the run's
own folder. The many-instances benchmark runs twenty simulators and services
on one broker, each pair under a login of its own."""
import getpass
import http.client
import json
import os
import signal
import socket
import subprocess
import threading
import time

LOGIN = "soak"


def free_port():
    """A TCP port on 127.0.0.1 that was free a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def end(process, timeout=10):
    """Waits for a process that was told to stop, and kills it past `timeout`."""
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def proc_status(pid):
    """(VmRSS in KiB, threads) of a running process."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return int(fields["VmRSS"][0]), int(fields["Threads"][0])


def proc_pss(pid):
    """Pss in KiB: the process's resident memory with each page shared by n
    processes counted 1/n, so what it adds to the box."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    raise RuntimeError(f"no Pss for {pid}")


def proc_cpu_seconds(pid):
    """User and system CPU time of a running process, all threads."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    # The command name in parentheses may hold blanks; utime and stime are
    # fields 14 and 15, the 12th and 13th after it.
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Broker:
    """mosquitto with persistence: a restart keeps retained messages and the
    sessions of clients that asked to keep theirs, with the messages queued
    for them. It saves them every second, so even after a SIGKILL it comes
    back as a broker with persistence does after a crash. Without persistence
    it keeps everything in memory, and its CPU time is routing alone."""

    def __init__(self, folder, persistence=True):
        self.port = free_port()
        self._folder = folder
        self._conf = os.path.join(folder, "mosquitto.conf")
        saving = f"persistence true\npersistence_location {folder}/\nautosave_interval 1\n" if persistence else ""
        with open(self._conf, "w") as f:
            f.write(f"user {getpass.getuser()}\n{saving}"
                    f"listener {self.port} 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n"
                    "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n")
        self._log = open(os.path.join(folder, "mosquitto.log"), "ab")
        self._process = None
        self.start()

    @property
    def pid(self):
        return self._process.pid

    def start(self):
        self._process = subprocess.Popen(["mosquitto", "-c", self._conf], stdout=self._log, stderr=self._log)
        if not wait_port(self.port, 10):
            raise RuntimeError("mosquitto does not listen")

    def stop(self, signo=signal.SIGTERM):
        # Either way the clients get no DISCONNECT: to the service the broker
        # just vanishes. SIGTERM lets it save its state first.
        self._process.send_signal(signo)
        end(self._process)

    def restart(self, signo):
        self.stop(signo)
        self.start()


class Simulator:
    """controller-sim playing a building (by default of 1,000 devices) under
    `login`, driven through its standard input."""

    SIZE = {"switches": 400, "relays": 300, "dimmers": 150, "pwm": 80, "dali": 50, "inputs": 20}

    def __init__(self, binary, broker_port, login=LOGIN, size=None):
        size_args = [arg for kind, n in (size or self.SIZE).items() for arg in (f"--{kind}", str(n))]
        self._process = subprocess.Popen(
            [binary, "--host", "127.0.0.1", "--port", str(broker_port), "--login", login, *size_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._lock = threading.Lock()
        self.failed_publishes = 0  # states it could not publish (the broker was away)
        threading.Thread(target=self._drain, daemon=True).start()

    @staticmethod
    def device_ids(size=None):
        kinds = {"switches": "switch", "relays": "relay", "dimmers": "dimmer", "pwm": "pwm", "dali": "daligroup",
                 "inputs": "discrete"}
        return [f"{kinds[kind]}_{n}" for kind, count in (size or Simulator.SIZE).items() for n in range(1, count + 1)]

    @property
    def pid(self):
        return self._process.pid

    def send(self, lines):
        with self._lock:
            self._process.stdin.write("".join(line + "\n" for line in lines).encode())
            self._process.stdin.flush()

    def stop(self):
        self._process.send_signal(signal.SIGTERM)
        end(self._process)

    def _drain(self):
        # One line per state it reports: read them all, or its pipe fills up.
        for line in self._process.stdout:
            if line.startswith("не удалось опубликовать".encode()):
                self.failed_publishes += 1


class Service:
    """The service binary with a settings file of its own, started again on
    the same file after each kill."""

    def __init__(self, binary, folder, broker_port, masters, login=LOGIN):
        self.port = free_port()
        self.settings_path = os.path.join(folder, "config.json")
        self._binary = binary
        self._home = folder
        self._log = open(os.path.join(folder, "service.log"), "ab")
        settings = {
            "webAddr": f"127.0.0.1:{self.port}",
            "mqtt": {"host": "127.0.0.1", "port": broker_port, "login": login, "clientId": "", "tls": False,
                     "keepAlive": 30, "version": "5.0"},
            "masters": masters,
        }
        with open(self.settings_path, "w") as f:
            json.dump(settings, f, ensure_ascii=False, indent=2)
        self._process = None

    @property
    def pid(self):
        return self._process.pid

    def start(self):
        self._process = subprocess.Popen([self._binary, "-config", self.settings_path],
                                         env={**os.environ, "HOME": self._home}, stdout=self._log, stderr=self._log)

    def exited(self):
        return self._process.poll() is not None

    def kill9(self):
        self._process.kill()
        self._process.wait()

    def stop(self):
        self._process.send_signal(signal.SIGTERM)
        end(self._process)

    def request(self, method, path, body=None, timeout=5):
        """(status, body) of one request; status 0 when the service does not answer."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=None if body is None else json.dumps(body, ensure_ascii=False).encode(),
                         headers={"Content-Type": "application/json"})
            answer = conn.getresponse()
            return answer.status, answer.read()
        except OSError:
            return 0, b""
        finally:
            conn.close()

    def wait_ready(self, devices, timeout=60):
        """Waits until the service is connected, lists every device and its
        guard against edges right after a connection has passed."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status, body = self.request("GET", "/api/state")
            if status == 200:
                state = json.loads(body)
                if state["status"]["state"] == "connected" and len(state["devices"]) == devices:
                    time.sleep(2.5)
                    return
            time.sleep(0.2)
        raise RuntimeError("the service does not get ready (see service.log)")
