// Build tool: the interface's record types, written from the core's command
// contract (build/command-contract.json), so each record is declared once, in
// the core. Usage: node tools/contract/records_ts.mjs CONTRACT_JSON OUTPUT_TS
//
// Every key is present in what the core writes, so every field is required
// here; a nullable one reads `T | null`. The interface's contract test
// compares the checked-in file with this output.
import { readFileSync, writeFileSync } from "node:fs";
import { argv } from "node:process";
import { fileURLToPath } from "node:url";

const header = `// Generated from the core's command contract by tools/contract/records_ts.mjs;
// do not edit. Run \`cmake --build build --target ui-records\` after changing a
// record in the core. Keys are the core's own; times are Unix epoch milliseconds.
`;

function scalar(type) {
  switch (type) {
    case "text":
      return "string";
    case "bool":
      return "boolean";
    case "integer":
    case "number":
      return "number";
    case "json":
      return "unknown";
    case "null":
      return "null";
    default:
      throw new Error(`the contract names a type this generator does not know: ${type}`);
  }
}

// A type description of the contract as TypeScript.
export function typeText(description) {
  let text;
  switch (description.type) {
    case "record":
      text = description.record;
      break;
    case "enum":
      text = description.enum;
      break;
    case "list": {
      const item = typeText(description.item);
      text = item.includes("|") ? `(${item})[]` : `${item}[]`;
      break;
    }
    case "map":
      text = `Record<string, ${typeText(description.value)}>`;
      break;
    default:
      text = scalar(description.type);
  }
  return description.nullable ? `${text} | null` : text;
}

export function recordsTypeScript(contract) {
  const parts = [header];
  for (const { name, values } of contract.enums)
    parts.push(`export type ${name} = ${values.map((value) => JSON.stringify(value)).join(" | ")};\n`);
  for (const { name, fields } of contract.records) {
    const lines = fields.map((field) => `  ${field.key}: ${typeText(field)};`);
    parts.push(`export interface ${name} {\n${lines.join("\n")}\n}\n`);
  }
  // What each command takes and answers, and what each event carries, so the
  // command layer's calls and subscriptions are typed by the contract itself.
  const argumentText = (arg) => {
    const type = arg.type === "record" || arg.type === "list" ? typeText(arg) : scalar(arg.type);
    return `${arg.key}: ${arg.optional ? `${type} | null` : type}`;
  };
  const commandArguments = contract.commands.map(
    (command) =>
      `  ${command.name}: ${command.args.length ? `{ ${command.args.map(argumentText).join("; ")} }` : "Record<string, never>"};`,
  );
  parts.push(`export interface CommandArguments {\n${commandArguments.join("\n")}\n}\n`);
  const commandAnswers = contract.commands.map((command) => `  ${command.name}: ${typeText(command.answer)};`);
  parts.push(`export interface CommandAnswers {\n${commandAnswers.join("\n")}\n}\n`);
  const payloads = contract.events.map((event) => `  ${JSON.stringify(event.name)}: ${typeText(event.payload)};`);
  parts.push(`export interface EventPayloads {\n${payloads.join("\n")}\n}\n`);
  return parts.join("\n");
}

if (argv[1] === fileURLToPath(import.meta.url)) {
  const [contractPath, outputPath] = argv.slice(2);
  if (!contractPath || !outputPath) {
    console.error("usage: node tools/contract/records_ts.mjs CONTRACT_JSON OUTPUT_TS");
    process.exit(2);
  }
  writeFileSync(outputPath, recordsTypeScript(JSON.parse(readFileSync(contractPath, "utf8"))));
}
