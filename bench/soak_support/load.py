"""The building's everyday traffic during a soak: devices changing state at a
steady rate, reported through the simulator as the controller would."""
import threading

RATE = 200  # state messages a second, all devices together
BATCH_SECONDS = 0.05


class StateChurn:
    """Flips the states of `devices` round-robin, `rate` of them a second."""

    def __init__(self, simulator, devices, stop, rate=RATE):
        self._simulator = simulator
        self._devices = devices
        self._stop = stop
        self._rate = rate
        self.sent = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        states = dict.fromkeys(self._devices, 0)
        batches = 0
        while not self._stop.wait(BATCH_SECONDS):
            # Counted from the start, so a rate that is no whole number per batch still comes out right.
            batches += 1
            lines = []
            for _ in range(int(self._rate * BATCH_SECONDS * batches) - self.sent):
                device = self._devices[self.sent % len(self._devices)]
                states[device] ^= 1
                lines.append(f"set {device} {states[device]}")
                self.sent += 1
            self._simulator.send(lines)

