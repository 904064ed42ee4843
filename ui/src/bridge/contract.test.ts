// The command layer against the core's command table: every record a wrapper
// sends and every event a subscription listens to is compared with the
// contract that the build writes from the table (build/command-contract.json,
// or the file DOVOZ_COMMAND_CONTRACT names), and the record types of
// records.ts with the contract's records, field by field. A key renamed on
// either side fails here, not in the window.
import { existsSync, readFileSync } from "node:fs";
import { cwd, env } from "node:process";
import { beforeAll, describe, expect, it } from "vitest";
import { recordsTypeScript, typeText, type TypeDescription } from "../../../tools/contract/records_ts.mjs";
import { bridge } from "./index";
import { cases, subscriptions } from "./wrapperCases";

interface ContractArg {
  key: string;
  type: "text" | "bool" | "json" | "record" | "list";
  record?: string;
  optional: boolean;
}

interface ContractCommand {
  name: string;
  args: ContractArg[];
}

interface ContractField extends TypeDescription {
  key: string;
  optional: boolean;
}

interface Contract {
  commands: ContractCommand[];
  events: { name: string; sentFrom: string[] }[];
  records: { name: string; fields: ContractField[] }[];
  enums: { name: string; values: string[] }[];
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
  return arg.type === "list" ? Array.isArray(value) : shapeOf(value) === "object";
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

// The fields of each interface in records.ts, as "key: type" by record; the
// generator writes one field a line, so a line-wise reading is exact.
function recordFields(text: string): Map<string, Map<string, string>> {
  const records = new Map<string, Map<string, string>>();
  let current: Map<string, string> | null = null;
  for (const line of text.split("\n")) {
    const opening = /^export interface (\w+) \{$/.exec(line);
    if (opening) {
      current = new Map();
      records.set(opening[1], current);
    } else if (line === "}") {
      current = null;
    } else if (current) {
      const field = /^ {2}("?[\w-]+"?): (.*);$/.exec(line);
      if (field) current.set(field[1], field[2]);
    }
  }
  return records;
}

// Every difference between the interface's record types and the contract's records.
function recordDifferences(contract: Contract, text: string): string[] {
  const differences: string[] = [];
  const written = recordFields(text);
  for (const { name, fields } of contract.records) {
    const mine = written.get(name);
    if (!mine) {
      differences.push(`records.ts has no ${name}, which the core declares`);
      continue;
    }
    const keys = new Set(fields.map((field) => field.key));
    for (const field of fields) {
      const type = mine.get(field.key);
      if (type === undefined) differences.push(`records.ts has no ${name}.${field.key}, which the core declares`);
      else if (type !== typeText(field))
        differences.push(`records.ts types ${name}.${field.key} as ${type}, where the core has ${typeText(field)}`);
    }
    for (const key of mine.keys())
      if (!keys.has(key)) differences.push(`records.ts has ${name}.${key}, which the core does not declare`);
  }
  const declared = new Set([...contract.records.map(({ name }) => name), "CommandArguments", "CommandAnswers", "EventPayloads"]);
  for (const name of written.keys())
    if (!declared.has(name)) differences.push(`records.ts has ${name}, which the core does not declare`);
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

  it("types every record as the core declares it, field by field", () => {
    const path = new URL("./records.ts", import.meta.url).pathname;
    const text = readFileSync(existsSync(path) ? path : `${cwd()}/src/bridge/records.ts`, "utf8");
    expect(recordDifferences(contract, text)).toEqual([]);
    // The rest of the file (enums, what commands take and answer, what events
    // carry) is the generator's too; `cmake --build build --target ui-records` writes it.
    expect(text).toBe(recordsTypeScript(contract));
  });

  it("names each record difference", () => {
    const small: Contract = {
      commands: [],
      events: [],
      enums: [],
      records: [
        {
          name: "A",
          fields: [
            { key: "kept", type: "text", optional: false },
            { key: "renamed_here", type: "bool", optional: false },
            { key: "retyped", type: "integer", nullable: true, optional: false },
          ],
        },
        { name: "B", fields: [] },
      ],
    };
    const text = [
      "export interface A {",
      "  kept: string;",
      "  renamedHere: boolean;",
      "  retyped: number;",
      "}",
      "export interface C {",
      "}",
    ].join("\n");
    expect(recordDifferences(small, text)).toEqual([
      "records.ts has no A.renamed_here, which the core declares",
      "records.ts types A.retyped as number, where the core has number | null",
      "records.ts has A.renamedHere, which the core does not declare",
      "records.ts has no B, which the core declares",
      "records.ts has C, which the core does not declare",
    ]);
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
      records: [],
      enums: [],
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
