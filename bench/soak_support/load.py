"""The building's everyday traffic during a soak: devices changing state at a
steady rate, reported through the simulator as the controller would."""
import threading

RATE = 200  # state messages a second, all devices together
BATCH_SECONDS = 0.05


class StateChurn:
    """Flips the states of `devices` round-robin, RATE of them a second."""

    def __init__(self, simulator, devices, stop):
        self._simulator = simulator
        self._devices = devices
        self._stop = stop
        self.sent = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        per_batch = int(RATE * BATCH_SECONDS)
        states = dict.fromkeys(self._devices, 0)
        turn = 0
        while not self._stop.wait(BATCH_SECONDS):
            lines = []
            for _ in range(per_batch):
                device = self._devices[turn % len(self._devices)]
                states[device] ^= 1
                lines.append(f"set {device} {states[device]}")
                turn += 1
            self._simulator.send(lines)
            self.sent += per_batch

