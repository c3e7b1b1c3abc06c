#!/usr/bin/env python3
"""A scripted MQTT broker for tests of what a real broker will not do on cue.

Usage: fake_broker.py PORT SCRIPT [SCRIPT...]

Listens on 127.0.0.1:PORT. Each accepted connection runs the next SCRIPT (the
last one repeats); a script is a comma-separated list of steps, run after the
client's CONNECT has been read:

  connack          accept the connection (session present when the client
                   asked to resume)
  connack=N        refuse it with return or reason code N
  suback           wait for a SUBSCRIBE and grant QoS 1 to every filter
  disconnect=N     send DISCONNECT with reason code N (MQTT 5.0)
  disconnect=N:S   ... and the reason string S
  sleep=SECONDS    wait
  serve            answer pings, publishes and subscribes until the client goes
  mute             read everything, answer nothing, until the client goes
  mute=SECONDS     ... for that long
  close            close the connection

Prints one line per event on standard output, each with "t", the time in
seconds on a monotonic clock:
  listening
  CONNECT {"conn": 1, "protocol": 5, "cleanStart": true, "keepAlive": 30,
           "clientId": "...", "username": null, "password": false,
           "sessionExpiry": 60}
  SUBSCRIBE {"conn": 1, "filters": ["a/#", "b"]}
  PUBLISH {"conn": 1, "topic": "t", "payload": "p", "retain": false}
"""
import json
import socket
import sys
import threading
import time


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_packet(sock):
    header = read_exact(sock, 1)[0]
    length, shift = 0, 0
    while True:
        byte = read_exact(sock, 1)[0]
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    return header >> 4, header & 0x0F, read_exact(sock, length)


def varint(n):
    out = b""
    while True:
        byte = n % 128
        n //= 128
        out += bytes([byte | (0x80 if n else 0)])
        if not n:
            return out


def packet(kind, flags, body):
    return bytes([(kind << 4) | flags]) + varint(len(body)) + body


def utf8(s):
    raw = s.encode()
    return len(raw).to_bytes(2, "big") + raw


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return int.from_bytes(self.take(2), "big")

    def string(self):
        return self.take(self.u16()).decode(errors="replace")

    def varint(self):
        n, shift = 0, 0
        while True:
            byte = self.u8()
            n |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return n

    def properties(self):
        """Returns the session expiry interval, skipping the other properties."""
        end = self.varint()
        end += self.pos
        expiry = None
        while self.pos < end:
            ident = self.u8()
            if ident == 0x11:
                expiry = int.from_bytes(self.take(4), "big")
            elif ident in (0x21, 0x22, 0x23):
                self.take(2)
            elif ident in (0x27,):
                self.take(4)
            elif ident in (0x17, 0x19):
                self.take(1)
            elif ident == 0x26:
                self.string()
                self.string()
            else:
                self.pos = end
        return expiry


def emit(kind, fields):
    fields["t"] = time.monotonic()
    print(kind, json.dumps(fields, ensure_ascii=False), flush=True)


class Session:
    def __init__(self, sock, number, script):
        self.sock, self.number, self.script = sock, number, script
        self.protocol = 4
        self.resume = False

    def read_connect(self):
        kind, _, body = read_packet(self.sock)
        if kind != 1:
            raise EOFError
        r = Reader(body)
        r.string()  # protocol name
        self.protocol = r.u8()
        flags = r.u8()
        keep_alive = r.u16()
        expiry = r.properties() if self.protocol == 5 else None
        client_id = r.string()
        if flags & 0x04:
            if self.protocol == 5:
                r.properties()
            r.string()
            r.string()
        username = r.string() if flags & 0x80 else None
        clean = bool(flags & 0x02)
        self.resume = not clean
        emit("CONNECT", {"conn": self.number, "protocol": self.protocol, "cleanStart": clean,
                         "keepAlive": keep_alive, "clientId": client_id, "username": username,
                         "password": bool(flags & 0x40), "sessionExpiry": expiry})

    def props(self, content=b""):
        return varint(len(content)) + content if self.protocol == 5 else b""

    def connack(self, code):
        present = 1 if self.resume and code == 0 else 0
        self.sock.sendall(packet(2, 0, bytes([present, code]) + self.props()))

    def answer(self, kind, flags, body):
        """Answers one packet as a broker would; False when the client left."""
        if kind == 3:  # PUBLISH
            ident = self.report_publish(flags, body)
            if ident is not None:
                self.sock.sendall(packet(4, 0, ident.to_bytes(2, "big")))
        elif kind == 8:  # SUBSCRIBE
            r = Reader(body)
            ident = r.u16()
            if self.protocol == 5:
                r.properties()
            filters = []
            while r.pos < len(body):
                filters.append(r.string())
                r.u8()
            emit("SUBSCRIBE", {"conn": self.number, "filters": filters})
            self.sock.sendall(packet(9, 0, ident.to_bytes(2, "big") + self.props() + bytes([1] * len(filters))))
        elif kind == 12:  # PINGREQ
            self.sock.sendall(packet(13, 0, b""))
        elif kind == 14:  # DISCONNECT
            return False
        return True

    def mute(self, seconds):
        """Reads (and reports) packets without answering."""
        end = time.monotonic() + seconds if seconds else None
        while end is None or time.monotonic() < end:
            self.sock.settimeout(max(end - time.monotonic(), 0.01) if end else None)
            try:
                kind, flags, body = read_packet(self.sock)
            except socket.timeout:
                break
            if kind == 3:
                self.report_publish(flags, body)
            elif kind == 14:
                raise EOFError
        self.sock.settimeout(None)

    def report_publish(self, flags, body):
        """Reports a PUBLISH; returns its packet identifier (None for QoS 0)."""
        r = Reader(body)
        topic = r.string()
        ident = r.u16() if (flags >> 1) & 3 else None
        if self.protocol == 5:
            r.properties()
        emit("PUBLISH", {"conn": self.number, "topic": topic,
                         "payload": body[r.pos:].decode(errors="replace"), "retain": bool(flags & 1)})
        return ident

    def run(self):
        self.read_connect()
        for step in self.script.split(","):
            name, _, arg = step.partition("=")
            if name == "connack":
                self.connack(int(arg or 0))
            elif name == "suback":
                while True:
                    kind, flags, body = read_packet(self.sock)
                    self.answer(kind, flags, body)
                    if kind == 8:
                        break
            elif name == "disconnect":
                code, _, reason = arg.partition(":")
                props = b"\x1f" + utf8(reason) if reason else b""
                self.sock.sendall(packet(14, 0, bytes([int(code)]) + self.props(props)))
            elif name == "sleep":
                time.sleep(float(arg))
            elif name == "serve":
                while self.answer(*read_packet(self.sock)):
                    pass
            elif name == "mute":
                self.mute(float(arg) if arg else None)
            elif name == "close":
                break


def serve(sock, number, script):
    try:
        Session(sock, number, script).run()
    except (EOFError, OSError):
        pass
    finally:
        sock.close()


def main():
    port, scripts = int(sys.argv[1]), sys.argv[2:]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    print("listening", flush=True)
    number = 0
    while True:
        sock, _ = server.accept()
        number += 1
        script = scripts[min(number, len(scripts)) - 1]
        threading.Thread(target=serve, args=(sock, number, script), daemon=True).start()


if __name__ == "__main__":
    main()
