"""The service's own counters from GET /metrics (Prometheus text format)."""
import re

SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})?\s+(\S+)")


def scrape(service):
    """{"name{labels}": value}, or None when the service serves no /metrics."""
    status, body = service.request("GET", "/metrics")
    if status != 200:
        return None
    samples = {}
    for line in body.decode().splitlines():
        if match := SAMPLE.match(line):
            samples[match.group(1) + (match.group(2) or "")] = float(match.group(3))
    return samples


def total(samples, name):
    """The sum of every sample of `name` whatever its labels; None without metrics."""
    if samples is None:
        return None
    return sum(v for key, v in samples.items() if key == name or key.startswith(name + "{"))
