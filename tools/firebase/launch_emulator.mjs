// The identity-service emulator's launcher, run through
// scripts/identity_emulator.sh (which checks for Node.js and the package and
// hands its arguments on; see there for the options). It locks the accounts
// folder, picks loopback ports, starts the Auth emulator for one project, and
// reports it ready only once it is proven its own: the process listening on
// the port is the one it started, and an account made through the API key is
// found under the project id (and removed again). A lost port is retried with
// fresh ones. On the first SIGINT, SIGTERM or SIGHUP it stops the emulator
// with an export; further signals are held off until the accounts are written
// and the run's temporary folder is gone. Killed outright, it leaves the stop
// to the emulator's watchdog (emulator_watchdog.cjs), and the next start takes
// up the export.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const entry = path.join(here, "node_modules", "firebase-tools", "lib", "bin", "firebase.js");
const watchdog = path.join(here, "emulator_watchdog.cjs");
const apiKey = "demo-launcher-key";
const attempts = 3;
const readyWithinMs = 90_000;
const exportWithinMs = 120_000;
const keptOutput = 40;

function fail(message) {
  process.stderr.write(`The identity-service emulator cannot start: ${message}\n`);
  process.exit(1);
}

function options(argv) {
  const known = new Set(["--project", "--log", "--ready-file", "--accounts", "--port"]);
  const values = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!known.has(argv[i]) || i + 1 >= argv.length) fail(`unknown or incomplete option "${argv[i]}"`);
    values[argv[i].slice(2)] = argv[i + 1];
  }
  if (!/^demo-[a-z0-9-]+$/.test(values.project ?? "")) fail("--project must name a demo- project");
  if (!values.log || !values["ready-file"]) fail("--log and --ready-file are required");
  if (values.port !== undefined && !(Number(values.port) >= 1 && Number(values.port) <= 65535))
    fail(`--port must be a port number, not "${values.port}"`);
  return values;
}

const settings = options(process.argv.slice(2));
const project = settings.project;
const accounts = settings.accounts ? path.resolve(settings.accounts) : null;
const exportDir = accounts ? `${accounts}.export` : null;
const previousDir = accounts ? `${accounts}.previous` : null;
// Whether folder holds a whole export of the emulator's.
const complete = (folder) => fs.existsSync(path.join(folder, "firebase-export-metadata.json"));

// Held by the launcher and the emulator while either lives (flock(1) locks
// the open file that both share): a second run on the same accounts would
// export over this run's new ones, and an emulator whose launcher was killed
// may still be writing its export. The open file, or null without accounts.
function lockAccounts() {
  if (!accounts) return null;
  const lock = `${accounts}.lock`;
  fs.mkdirSync(path.dirname(accounts), { recursive: true });
  const fd = fs.openSync(lock, "a", 0o600);
  const locked = spawnSync("flock", ["--nonblock", "3"], { stdio: ["ignore", "ignore", "pipe", fd] });
  if (locked.error) fail(`cannot lock ${lock}: ${locked.error.message}`);
  if (locked.status === 1)
    fail(`another run is using the accounts in ${accounts}; stop it first (its lock is ${lock}).`);
  if (locked.status !== 0) fail(`cannot lock ${lock}: ${locked.stderr.toString().trim()}`);
  return fd;
}

// Signals: the first asks for a stop, the rest wait for it.
let stopRequested = false;
let wakeStop = () => {};
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    if (!stopRequested) {
      stopRequested = true;
      wakeStop();
    }
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A port that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The inode of the socket listening on 127.0.0.1:port, from /proc/net/tcp.
function listeningInode(port) {
  const wanted = `0100007F:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  for (const line of fs.readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const fields = line.trim().split(/\s+/);
    // State 0A is LISTEN.
    if (fields.length > 9 && fields[1] === wanted && fields[3] === "0A") return fields[9];
  }
  return null;
}

// Whether a process of group (the emulator leads its own) holds the socket.
function groupHoldsSocket(group, inode) {
  const link = `socket:[${inode}]`;
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) !== group) continue;
      for (const fd of fs.readdirSync(`/proc/${name}/fd`)) {
        if (fs.readlinkSync(`/proc/${name}/fd/${fd}`) === link) return true;
      }
    } catch {
      // The process ended meanwhile, or is not ours to read.
    }
  }
  return false;
}

async function call(port, method, route, body, owner = false) {
  const headers = { "content-type": "application/json" };
  if (owner) headers.authorization = "Bearer owner";
  const answer = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  return { status: answer.status, json: await answer.json().catch(() => null) };
}

// Whether what answers on port serves this project: an account made through
// the API key lands in the emulator's own project, so only an emulator of
// this project finds it under the project id. It is removed again.
async function servesProject(port) {
  const made = await call(port, "POST", `/identitytoolkit.googleapis.com/v1/accounts:signUp?key=${apiKey}`, {
    returnSecureToken: true,
  });
  const localId = made.status === 200 ? made.json?.localId : null;
  if (typeof localId !== "string" || localId === "") return false;
  const admin = `/identitytoolkit.googleapis.com/v1/projects/${project}/accounts:`;
  const found = await call(port, "POST", `${admin}lookup`, { localId: [localId] }, true);
  const users = found.status === 200 ? found.json?.users : null;
  const ours = Array.isArray(users) && users.length === 1 && users[0]?.localId === localId;
  if (ours) await call(port, "POST", `${admin}delete`, { localId }, true);
  return ours;
}

// One emulator process and what it printed.
class Emulator {
  constructor(runDir, port, lockFd) {
    this.port = port;
    this.problem = null;
    this.logStart = fs.statSync(settings.log).size;
    this.exited = new Promise((resolve) => (this.resolveExit = resolve));
    this.exit = null;
    const args = ["--require", watchdog, entry, "emulators:start", "--only", "auth", "--project", project];
    if (accounts) {
      args.push("--export-on-exit", exportDir);
      if (complete(accounts)) args.push("--import", accounts);
    }
    // An explicit environment: no login, key or proxy of the user's reaches
    // it, and offline (no update check, no message of the day). The test
    // marks go along, so a test finds whatever it leaves running.
    const env = {
      IDENTITY_EMULATOR_LAUNCHER: String(process.pid),
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: path.join(runDir, "home"),
      XDG_CONFIG_HOME: path.join(runDir, "home"),
      TMPDIR: runDir,
      CI: "true",
      NO_UPDATE_NOTIFIER: "1",
      NO_COLOR: "1",
    };
    for (const [name, value] of Object.entries(process.env)) if (name.startsWith("DOVOZ_TEST_")) env[name] = value;
    // Its own process group, so a terminal's Ctrl-C reaches it only through
    // this launcher, as one signal; its watchdog stops it when the launcher
    // is gone. It writes to the log itself, so that a launcher killed
    // outright leaves it no closed pipe to fail on while it exports, and it
    // holds the accounts lock until it ends.
    const log = fs.openSync(settings.log, "a", 0o600);
    try {
      this.child = spawn(process.execPath, args, {
        cwd: runDir,
        env,
        detached: true,
        stdio: ["ignore", log, log, ...(lockFd === null ? [] : [lockFd])],
      });
    } finally {
      fs.closeSync(log);
    }
    this.child.on("error", (error) => {
      this.problem = `cannot run Node.js: ${error.message}`;
      this.finish({ code: null, signal: null });
    });
    this.child.on("exit", (code, signal) => this.finish({ code, signal }));
  }

  finish(exit) {
    if (this.exit) return;
    this.exit = exit;
    this.resolveExit(exit);
  }

  describeExit() {
    const { code, signal } = this.exit;
    return signal ? `signal ${signal}` : `exit code ${code}`;
  }

  // Its last lines in the log.
  output() {
    const text = fs.readFileSync(settings.log).subarray(this.logStart).toString("utf8");
    const lines = text.split("\n").filter((line) => line.trim() !== "").slice(-keptOutput);
    if (this.problem) lines.push(this.problem);
    return lines.length ? lines.join("\n") : "(it printed nothing)";
  }

  signalGroup(signal) {
    try {
      process.kill(-this.child.pid, signal);
    } catch {
      // Already gone.
    }
  }

  // Waits until it is proven ours and serving, it ends, a stop is asked for,
  // or the time is up; the cause of failure, or null when ready.
  async waitUntilReady() {
    const deadline = Date.now() + readyWithinMs;
    let impostor = false;
    while (Date.now() < deadline && !stopRequested) {
      if (this.exit) {
        await this.exited;
        return impostor
          ? `another process holds 127.0.0.1:${this.port} and answers as an emulator, and ours ended (${this.describeExit()})`
          : `it ended at start (${this.describeExit()})`;
      }
      try {
        const root = await call(this.port, "GET", "/");
        if (root.json?.authEmulator?.ready === true) {
          const inode = listeningInode(this.port);
          if (inode && groupHoldsSocket(this.child.pid, inode)) {
            if (await servesProject(this.port)) return null;
            return `the emulator on 127.0.0.1:${this.port} does not serve project ${project}`;
          }
          impostor = true;
        }
      } catch {
        // Not answering yet.
      }
      await sleep(200);
    }
    if (stopRequested) return "it was stopped while starting";
    return `it did not answer within ${readyWithinMs / 1000} s`;
  }

  // One signal, so that it exports before it ends; the group is killed only
  // when it does not end in time.
  async stop() {
    if (!this.exit) this.child.kill("SIGTERM");
    const ended = await Promise.race([this.exited.then(() => true), sleep(exportWithinMs).then(() => false)]);
    if (!ended) {
      this.signalGroup("SIGKILL");
      await this.exited;
    }
    this.signalGroup("SIGKILL");
    return ended;
  }
}

function writeReady(emulator) {
  const ready = { host: `127.0.0.1:${emulator.port}`, port: emulator.port, pid: emulator.child.pid };
  const temporary = `${settings["ready-file"]}.${process.pid}`;
  fs.writeFileSync(temporary, JSON.stringify(ready) + "\n", { mode: 0o600 });
  fs.renameSync(temporary, settings["ready-file"]);
}

// Puts a complete export in place of the accounts; false, with the export
// left for the caller to drop, when it is incomplete.
function keepExport() {
  if (!complete(exportDir)) return false;
  fs.rmSync(previousDir, { recursive: true, force: true });
  if (fs.existsSync(accounts)) fs.renameSync(accounts, previousDir);
  fs.renameSync(exportDir, accounts);
  fs.rmSync(previousDir, { recursive: true, force: true });
  return true;
}

async function main() {
  const lockFd = lockAccounts();
  fs.writeFileSync(settings.log, "", { mode: 0o600 });
  if (accounts) {
    // The newest complete copy is taken up. A complete export is newer than
    // the accounts it was started with: the last run's emulator wrote it when
    // its launcher was killed before it could put it in place (or while it
    // did). Else a run killed between the renames of keepExport left the
    // accounts beside their folder.
    if (!keepExport() && !fs.existsSync(accounts) && fs.existsSync(previousDir))
      fs.renameSync(previousDir, accounts);
    fs.rmSync(exportDir, { recursive: true, force: true });
    fs.rmSync(previousDir, { recursive: true, force: true });
  }
  let cause = "";
  let output = "";
  for (let attempt = 1; attempt <= attempts && !stopRequested; attempt++) {
    const runDir = fs.mkdtempSync(path.join(os.tmpdir(), "identity-emulator-"));
    try {
      fs.mkdirSync(path.join(runDir, "home"));
      // The port asked for is tried as it is: when another process holds
      // it, the proof finds out, and the next attempt takes a free one.
      const wanted = attempt === 1 && settings.port ? Number(settings.port) : await freePort();
      const config = {
        emulators: {
          auth: { host: "127.0.0.1", port: wanted },
          hub: { host: "127.0.0.1", port: await freePort() },
          logging: { host: "127.0.0.1", port: await freePort() },
          ui: { enabled: false },
          singleProjectMode: true,
        },
      };
      fs.writeFileSync(path.join(runDir, "firebase.json"), JSON.stringify(config, null, 2));
      const emulator = new Emulator(runDir, wanted, lockFd);
      cause = await emulator.waitUntilReady();
      if (cause !== null) {
        output = emulator.output();
        // Nothing was changed in this attempt: no export.
        emulator.signalGroup("SIGKILL");
        await emulator.exited;
        if (exportDir) fs.rmSync(exportDir, { recursive: true, force: true });
        continue;
      }

      writeReady(emulator);
      await Promise.race([
        emulator.exited,
        new Promise((resolve) => {
          wakeStop = resolve;
          if (stopRequested) resolve();
        }),
      ]);
      if (!stopRequested) {
        process.stderr.write(
          `The identity-service emulator ended on its own (${emulator.describeExit()}); the accounts of this run were not exported. Its last lines:\n${emulator.output()}\n`,
        );
        if (exportDir) fs.rmSync(exportDir, { recursive: true, force: true });
        return 1;
      }
      const ended = await emulator.stop();
      if (accounts && !(ended && keepExport())) {
        fs.rmSync(exportDir, { recursive: true, force: true });
        process.stderr.write(
          `The identity-service emulator did not export its accounts; ${accounts} is as it was. Its last lines:\n${emulator.output()}\n`,
        );
        return 1;
      }
      return 0;
    } finally {
      fs.rmSync(settings["ready-file"], { force: true });
      fs.rmSync(runDir, { recursive: true, force: true });
    }
  }
  if (stopRequested) return 0;
  process.stderr.write(
    `The identity-service emulator cannot start: ${cause} (tried ${attempts} times). Its last lines:\n${output}\n`,
  );
  return 1;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    process.stderr.write(`The identity-service emulator cannot start: ${error.message}\n`);
    process.exit(1);
  },
);
