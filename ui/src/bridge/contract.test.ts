// The command layer against the core's command table: every record a wrapper
// sends and every event a subscription listens to is compared with the
// contract that the build writes from the table (build/command-contract.json,
// or the file DOVOZ_COMMAND_CONTRACT names). A key renamed on either side
// fails here, not in the window.
import { existsSync, readFileSync } from "node:fs";
import { cwd, env } from "node:process";
import { beforeAll, describe, expect, it } from "vitest";
import { bridge } from "./index";
import { cases, subscriptions } from "./wrapperCases";

interface ContractArg {
  key: string;
  type: "text" | "bool" | "json" | "record";
  record?: string;
  optional: boolean;
}

interface ContractCommand {
  name: string;
  args: ContractArg[];
}

interface Contract {
  commands: ContractCommand[];
  events: { name: string; sentFrom: string[] }[];
}

interface Sent {
  wrapper: string;
  command: string;
  args: Record<string, unknown>;
}

// Beside the interface's folder, where the tests run; the module's own URL
// is the test server's, not a file's.
function contractPath(): string {
  return env.DOVOZ_COMMAND_CONTRACT || `${cwd()}/../build/command-contract.json`;
}

function readContract(): Contract {
  const path = contractPath();
  if (!existsSync(path))
    throw new Error(`No command contract at ${String(path)}: build the core first (the build writes it from the command table)`);
  return JSON.parse(readFileSync(path, "utf8")) as Contract;
}

function shapeOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

// Whether a value sent for this argument has the shape the core reads.
function fits(arg: ContractArg, value: unknown): boolean {
  if (arg.type === "json") return true;
  if (value === null) return arg.optional;
  if (arg.type === "text") return typeof value === "string";
  if (arg.type === "bool") return typeof value === "boolean";
  const list = arg.record?.endsWith("[]") ?? false;
  return list ? Array.isArray(value) : shapeOf(value) === "object";
}

// Every difference between what the interface does and what the core's table holds, one sentence each.
function contractDifferences(contract: Contract, sent: Sent[], listened: string[]): string[] {
  const differences: string[] = [];
  const commands = new Map(contract.commands.map((command) => [command.name, command]));
  for (const { wrapper, command, args } of sent) {
    const spec = commands.get(command);
    if (!spec) {
      differences.push(`${wrapper} calls "${command}", which the core does not have`);
      continue;
    }
    const keys = new Map(spec.args.map((arg) => [arg.key, arg]));
    for (const key of Object.keys(args))
      if (!keys.has(key)) differences.push(`${wrapper} sends "${key}" to ${command}, which the core does not read`);
    for (const arg of spec.args) {
      if (!(arg.key in args)) {
        if (!arg.optional) differences.push(`${wrapper} leaves out ${command}'s required argument "${arg.key}"`);
        continue;
      }
      const value = args[arg.key];
      if (!fits(arg, value))
        differences.push(
          `${wrapper} sends ${command}'s "${arg.key}" as ${shapeOf(value)}, where the core reads ${arg.record ?? arg.type}${arg.optional ? " or null" : ""}`,
        );
    }
  }
  const called = new Set(sent.map(({ command }) => command));
  for (const { name } of contract.commands)
    if (!called.has(name)) differences.push(`the core has "${name}", which no wrapper calls`);
  const sentEvents = new Set(contract.events.filter((event) => event.sentFrom.length > 0).map((event) => event.name));
  for (const event of listened)
    if (!sentEvents.has(event)) differences.push(`the interface listens to "${event}", which the core never sends`);
  return differences;
}

// Runs every wrapper through a bridge that keeps what it is sent, as the page
// would send it (JSON, so an undefined value is no key at all).
async function exercise(): Promise<{ sent: Sent[]; listened: string[]; wrappers: Set<string> }> {
  const sent: Sent[] = [];
  const listened: string[] = [];
  const wrappers = new Set<string>();
  let current = "";
  window.__DOVOZ_BRIDGE__ = {
    invoke: async (command, args) => {
      sent.push({ wrapper: current, command, args: JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown> });
      return null;
    },
    listen: async (event) => {
      listened.push(event);
      return () => {};
    },
  };
  for (const [name, call] of cases) {
    current = name;
    wrappers.add(name.split(" ")[0]);
    await call();
  }
  for (const [name, subscribe] of subscriptions) {
    current = name;
    wrappers.add(name);
    const stop = await subscribe(() => {});
    stop();
  }
  return { sent, listened, wrappers };
}

describe("the command layer against the core's command table", () => {
  let contract: Contract;
  beforeAll(() => {
    contract = readContract();
  });

  it("sends what the core reads, calls every command it has, and listens only to events it sends", async () => {
    const { sent, listened, wrappers } = await exercise();
    expect([...wrappers].sort()).toEqual(Object.keys(bridge).sort());
    expect(contractDifferences(contract, sent, listened)).toEqual([]);
  });

  it("names each difference", () => {
    const command = (name: string, ...args: ContractArg[]) => ({ name, args });
    const text = (key: string, optional = false): ContractArg => ({ key, type: "text", optional });
    const small: Contract = {
      commands: [command("a", text("id"), text("note", true)), command("b", { key: "on", type: "bool", optional: false })],
      events: [
        { name: "sent", sentFrom: ["a"] },
        { name: "unsent", sentFrom: [] },
      ],
    };
    expect(
      contractDifferences(
        small,
        [
          { wrapper: "w1", command: "a", args: { ID: "x", note: null } },
          { wrapper: "w2", command: "c", args: {} },
          { wrapper: "w3", command: "a", args: { id: 5 } },
        ],
        ["sent", "unsent", "other"],
      ),
    ).toEqual([
      'w1 sends "ID" to a, which the core does not read',
      'w1 leaves out a\'s required argument "id"',
      'w2 calls "c", which the core does not have',
      'w3 sends a\'s "id" as number, where the core reads text',
      'the core has "b", which no wrapper calls',
      'the interface listens to "unsent", which the core never sends',
      'the interface listens to "other", which the core never sends',
    ]);
  });
});
