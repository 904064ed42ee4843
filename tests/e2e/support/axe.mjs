// axe-core run inside the page as it stands. The script goes in through the
// DevTools protocol, so the page's content security policy stays as the
// application sets it.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
let axeSource = null;

// Impacts that fail a screen; "moderate" and "minor" are reported by axe but
// left to review.
const failingImpacts = new Set(["serious", "critical"]);

export async function axeViolations(page) {
  axeSource ??= await readFile(require.resolve("axe-core/axe.min.js"), "utf8");
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return result.violations.filter((violation) => failingImpacts.has(violation.impact));
}

// One line per failing element: the rule, the element and axe's reason.
export function describeViolations(violations) {
  return violations
    .flatMap((violation) =>
      violation.nodes.map(
        (node) => `${violation.impact} ${violation.id}: ${node.target.join(" ")}\n    ${node.failureSummary.replace(/\n/g, "\n    ")}`,
      ),
    )
    .join("\n");
}

export async function assertAccessible(page, name) {
  const violations = await axeViolations(page);
  assert.equal(violations.length, 0, `axe-core on ${name}:\n${describeViolations(violations)}`);
}
