// The model check against the reference glTF validator (the Khronos
// gltf-validator package, a test-only dependency) on the corpus that
// write_corpus writes. For every file the validator finds valid the model
// check must accept it, and for every file with validator errors refuse it,
// unless the case declares the difference: a refusal by the model check's own
// rule ("own_rule"), or a validator error that is left as it is
// ("left_as_is"). Each case's answer must also be its expected one.
// Arguments: the write_corpus executable, then the folder with the installed
// Node packages. Exits 77 (skipped) when the validator is not installed.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [writer, packages] = process.argv.slice(2);
const require = createRequire(join(packages, "package.json"));
let validator;
try {
  validator = require("gltf-validator");
} catch {
  console.error("gltf-validator not installed in " + packages);
  process.exit(77);
}

const folder = mkdtempSync(join(tmpdir(), "corvalen-gltf-corpus-"));
let failed = 0;
let passed = 0;
try {
  execFileSync(writer, [folder], { stdio: "inherit" });
  const cases = JSON.parse(readFileSync(join(folder, "cases.json"), "utf8"));
  for (const c of cases) {
    const bytes = new Uint8Array(readFileSync(join(folder, c.file)));
    let errors;
    try {
      const report = await validator.validateBytes(bytes, { uri: c.file, maxIssues: 0, writeTimestamp: false });
      errors = report.issues.messages.filter((m) => m.severity === 0).map((m) => m.code);
    } catch (rejected) {
      errors = ["REJECTED: " + String(rejected)];
    }
    const valid = errors.length === 0;
    const accepted = c.answer === "ok";
    const faults = [];
    if (c.answer !== c.expected) faults.push(`answer "${c.answer}", expected "${c.expected}"`);
    if (valid !== c.validator_valid) faults.push(`validator ${valid ? "valid" : "invalid"}, table says otherwise`);
    const agrees = {
      none: accepted === valid,
      own_rule: !accepted && valid,
      left_as_is: accepted && !valid,
    }[c.difference];
    if (!agrees) faults.push(`difference "${c.difference}" does not hold`);
    const seen = valid ? "valid" : [...new Set(errors)].join(",");
    const line = `${c.name.padEnd(34)} validator ${seen.padEnd(40)} model check ${c.answer} [${c.difference}]`;
    if (faults.length === 0) {
      passed += 1;
      console.log("ok   " + line);
    } else {
      failed += 1;
      console.log("FAIL " + line + ": " + faults.join("; "));
    }
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
