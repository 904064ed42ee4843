// Child processes of the end-to-end tests: a program that prints one JSON
// line when it is ready and ends when its standard input closes (the
// harness and the fakes' programs).
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";

// Starts a program that prints one JSON line when it is ready and ends when
// its standard input closes. Resolves with the parsed line, its standard
// error so far and a stop() that closes standard input (and kills a program
// that does not end) and resolves with how it ended: { code, signal }.
export async function spawnGreeting(file, args, env) {
  const child = spawn(file, args, { env, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${path.basename(file)} did not start in time; stderr:\n${stderr}`)), 30_000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(file)} ended with ${code} before it started; stderr:\n${stderr}`));
    });
  });
  return {
    greeting: JSON.parse(first),
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end();
        const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
        await exited;
        clearTimeout(timer);
      }
      return exited;
    },
  };
}
