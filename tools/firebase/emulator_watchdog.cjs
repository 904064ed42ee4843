// Loaded into the identity-service emulator's own process (node --require) by
// launch_emulator.mjs. The launcher stops the emulator with one SIGTERM, so
// that it exports the accounts of the run; when the launcher is killed
// outright (SIGKILL, as the out-of-memory killer ends a process), this stops
// it in the launcher's place. It polls for its parent, and once that is gone
// it sends the one SIGTERM itself, unless a stop is under way already: the
// emulator takes a second signal as "stop right now", which would cut the
// export short. Nobody is left to remove the run's folder (the working
// directory) or to end a stop that hangs, so this does both. The next start
// takes up the export.
"use strict";
const fs = require("node:fs");

const launcher = Number(process.env.IDENTITY_EMULATOR_LAUNCHER);
const stopWithinMs = 120_000;
const runDir = process.cwd();
let stopping = false;
let orphaned = false;

function removeRunFolder() {
  if (orphaned) fs.rmSync(runDir, { recursive: true, force: true });
}

if (Number.isInteger(launcher) && launcher > 0) {
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"]) {
    const note = () => {
      stopping = true;
      // Until the emulator listens itself, the signal ends it, as it would
      // without this listener.
      if (process.listenerCount(signal) === 1) {
        process.removeListener(signal, note);
        removeRunFolder();
        process.kill(process.pid, signal);
      }
    };
    process.on(signal, note);
  }

  const watch = setInterval(() => {
    if (process.ppid === launcher) return;
    clearInterval(watch);
    orphaned = true;
    // After the emulator's own exit handlers, which still write to its home.
    process.on("exit", removeRunFolder);
    if (!stopping) process.kill(process.pid, "SIGTERM");
    setTimeout(() => {
      removeRunFolder();
      // It leads its own process group.
      process.kill(-process.pid, "SIGKILL");
    }, stopWithinMs).unref();
  }, 200);
  watch.unref();
}
