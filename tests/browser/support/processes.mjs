// Child processes for the browser tests: started with their output captured,
// waited on by what they print, and never left behind when the test process
// ends, however it ends.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

export class Child {
  constructor(name, command, args, options = {}) {
    this.name = name;
    this.output = '';
    this.process = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    running.add(this.process);
    this.exited = new Promise((resolve) => {
      this.process.on('exit', (code, signal) => {
        running.delete(this.process);
        resolve({ code, signal });
      });
      this.process.on('error', (err) => {
        running.delete(this.process);
        this.output += `\n[${name} could not start: ${err.message}]`;
        resolve({ code: -1, signal: null });
      });
    });
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => {
        this.output += text;
      });
    }
  }

  get alive() {
    return running.has(this.process);
  }

  // Resolves once the output holds `needle` (text or regular expression).
  async waitForOutput(needle, timeoutMs, what = String(needle)) {
    const found = () => (typeof needle === 'string' ? this.output.includes(needle) : needle.test(this.output));
    await waitUntil(found, timeoutMs, () => `${this.name}: ${what} did not appear; output so far:\n${this.output}`);
  }

  write(line) {
    this.process.stdin.write(`${line}\n`);
  }

  // Ends the process with `signal` and waits for it; a process that ignores
  // the signal for `graceMs` is killed.
  async stop(signal = 'SIGTERM', graceMs = 10_000) {
    if (!this.alive) return this.exited;
    this.process.kill(signal);
    const timer = setTimeout(() => this.process.kill('SIGKILL'), graceMs);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

// Polls `condition` every 50 ms until it holds; fails with `explain()` after
// `timeoutMs`.
export async function waitUntil(condition, timeoutMs, explain) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error(explain());
    await sleep(50);
  }
}

// A loopback port that was free a moment ago.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export async function waitForPort(port, timeoutMs) {
  const accepts = () =>
    new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
  await waitUntil(accepts, timeoutMs, () => `nothing listens on 127.0.0.1:${port}`);
}
