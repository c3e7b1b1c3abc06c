// What a browser test runs against: a real mosquitto on a free loopback port,
// the controller simulator acting as the controller on it, and the service
// binary with its settings in a folder of its own.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Child, freePort, waitForPort, waitUntil } from './processes.mjs';

const repoRoot = path.resolve(import.meta.dirname, '../../..');
const buildDir = process.env.QZV_BUILD_DIR ?? path.join(repoRoot, 'build');
const buildingFile = path.join(import.meta.dirname, '..', 'fixtures', 'building.json');

export const LOGIN = 'QZVTEST01';
export const BUILDING = JSON.parse(fs.readFileSync(buildingFile, 'utf8')).devices;

// What the simulator plays: its building arguments and how many devices they
// make. The tests' building is fixtures/building.json; a benchmark may ask the
// simulator for a generated one of any size.
export const TEST_BUILDING = { args: ['--description', buildingFile], devices: BUILDING.length };

const START_TIMEOUT_MS = 15_000;
const CONNECT_TIMEOUT_MS = 20_000;

export class Broker {
  constructor(dir) {
    this.dir = dir;
    this.port = 0;
    this.child = null;
  }

  // Starts mosquitto; a second start after stop reuses the port, so that the
  // service finds its broker again where it left it, and the retained
  // messages, which the broker keeps on disk as a real one does. Started by
  // root (as in CI), mosquitto would switch to a user of its own that cannot
  // write into the test's folder; "user root" keeps whoever started it.
  async start() {
    this.port ||= await freePort();
    const conf = path.join(this.dir, 'mosquitto.conf');
    fs.writeFileSync(conf, [
      `listener ${this.port} 127.0.0.1`,
      'allow_anonymous true',
      'persistence true',
      `persistence_location ${this.dir}/`,
      'user root',
      '',
    ].join('\n'));
    this.child = new Child('mosquitto', 'mosquitto', ['-c', conf]);
    await waitForPort(this.port, START_TIMEOUT_MS);
  }

  async stop() {
    await this.child?.stop();
  }

  // mosquitto_sub/mosquitto_pub arguments that reach this broker.
  clientArgs() {
    return ['-h', '127.0.0.1', '-p', String(this.port)];
  }
}

// The controller simulator (tools/controller-sim) with a building: it publishes the retained description and states,
// answers commands with the new state and presses inputs on request.
export class Simulator {
  constructor(broker, building) {
    this.broker = broker;
    this.building = building;
    this.child = null;
  }

  async start() {
    this.child = new Child('controller-sim', path.join(buildDir, 'controller-sim'), [
      '--host', '127.0.0.1',
      '--port', String(this.broker.port),
      '--login', LOGIN,
      ...this.building.args,
    ]);
    // The retained description on the broker shows that the simulator is up.
    const probe = new Child('mosquitto_sub', 'mosquitto_sub', [
      ...this.broker.clientArgs(), '-t', `${LOGIN}/v1/client/configs/controllers`, '-C', '1', '-W', '10',
    ]);
    const { code } = await probe.exited;
    if (code !== 0) throw new Error(`controller-sim published no description:\n${this.child.output}`);
  }

  // A discrete input goes "1" and back to "0", as a pressed button does.
  press(id) {
    this.child.write(`press ${id}`);
  }

  // The controller reports a new state of a device by itself.
  set(id, on) {
    this.child.write(`set ${id} ${on ? 1 : 0}`);
  }

  async stop() {
    await this.child?.stop();
  }
}

// Records every command the service publishes towards the controller.
export class CommandRecorder {
  constructor(broker) {
    this.broker = broker;
    this.child = null;
  }

  async start() {
    const probeTopic = `${LOGIN}/browser-test-probe`;
    this.child = new Child('mosquitto_sub', 'mosquitto_sub', [
      ...this.broker.clientArgs(), '-v', '-t', `${LOGIN}/v1/client/devices/#`, '-t', probeTopic,
    ]);
    // Subscribing takes a moment: publish a probe until it comes back.
    await waitUntil(
      async () => {
        await new Child('mosquitto_pub', 'mosquitto_pub', [...this.broker.clientArgs(), '-t', probeTopic, '-m', 'x']).exited;
        return this.child.output.includes(probeTopic);
      },
      START_TIMEOUT_MS,
      () => 'the command recorder never subscribed',
    );
  }

  commands() {
    return this.child.output.split('\n').filter((line) => line.startsWith(`${LOGIN}/v1/client/devices/`));
  }

  async waitFor(deviceId, property, payload, timeoutMs = 10_000) {
    const line = `${LOGIN}/v1/client/devices/${deviceId}/${property} ${payload}`;
    await waitUntil(() => this.commands().includes(line), timeoutMs, () => `no command "${line}" among:\n${this.commands().join('\n')}`);
  }

  async stop() {
    await this.child?.stop();
  }
}

export class Service {
  constructor(dir) {
    this.configFile = path.join(dir, 'config.json');
    this.port = 0;
    this.child = null;
    this.connectedAt = 0;
  }

  get url() {
    return `http://127.0.0.1:${this.port}/`;
  }

  // Starts the binary; a second start after stop keeps the settings file and
  // the port, as a restarted service does.
  async start() {
    this.port ||= await freePort();
    this.child = new Child('qzv-masterswitch', path.join(buildDir, 'qzv-masterswitch'), [
      '-config', this.configFile, '-addr', `127.0.0.1:${this.port}`,
    ]);
    await waitForPort(this.port, START_TIMEOUT_MS);
  }

  // The service waits up to 5 seconds for open event streams before it ends.
  async stop() {
    await this.child?.stop('SIGTERM', 15_000);
  }

  async api(route, body) {
    const response = await fetch(new URL(route, this.url), body === undefined ? {} : {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${route}: ${response.status} ${answer.error}`);
    return answer;
  }

  // Stores the broker settings through the API, as the page does, and waits
  // until the simulator's whole building (`devices` devices) is in the registry.
  async connectTo(broker, devices) {
    await this.api('/api/mqtt', {
      host: '127.0.0.1', port: broker.port, login: LOGIN, password: '', clientId: '', tls: false, keepAlive: 30, version: '5.0',
    });
    await this.waitForDevices(devices);
  }

  async waitForDevices(count) {
    await waitUntil(
      async () => (await this.api('/api/devices')).length === count,
      CONNECT_TIMEOUT_MS,
      () => `the service did not receive ${count} devices:\n${this.child.output}`,
    );
    this.connectedAt = Date.now();
  }

  // Live trigger changes count only once a connection has been up for two
  // seconds; this waits out that window with a wide margin.
  async waitForTriggerGuard() {
    await sleep(Math.max(0, this.connectedAt + 3_500 - Date.now()));
  }
}

export async function startStack({ connect = true, building = TEST_BUILDING } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qzv-browser-'));
  const broker = new Broker(dir);
  const simulator = new Simulator(broker, building);
  const commands = new CommandRecorder(broker);
  const service = new Service(dir);
  const stack = {
    dir,
    broker,
    simulator,
    commands,
    service,
    async stop() {
      await service.stop();
      await commands.stop();
      await simulator.stop();
      await broker.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    await broker.start();
    await simulator.start();
    await commands.start();
    await service.start();
    if (connect) await service.connectTo(broker, building.devices);
  } catch (err) {
    await stack.stop();
    throw err;
  }
  return stack;
}
