// Runs the page's browser tests: every "*.test.mjs" below this folder, in
// Debian's Chromium through playwright-core. See harness.mjs for how to
// write one. Usage: node run.mjs SKRIVO_BINARY DIST_DIR
//
// Suites that need the program are skipped while SKRIVO_BINARY does not
// exist; the run then exits 77 (a skipped test for CTest) unless something
// failed.

import { existsSync, readdirSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import {
  CorvinHome,
  launchBrowser,
  screenshot,
  startSkrivo,
  startVite,
  suites,
  WAIT_MS,
  waitFor,
} from "./harness.mjs";

const [binary, dist] = process.argv.slice(2).map((p) => (p ? resolve(p) : p));
const only = process.env.SKRIVO_BROWSER_ONLY ?? "";
const haveBinary = Boolean(binary) && existsSync(binary);
const here = resolve(new URL(".", import.meta.url).pathname);

function testFiles(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...testFiles(path));
    else if (name.endsWith(".test.mjs")) found.push(path);
  }
  return found;
}

for (const file of testFiles(here)) await import(pathToFileURL(file).href);

let passed = 0;
let failed = 0;
let skipped = 0;
let browser;

function report(status, name, error) {
  console.log(`${status} - ${name}`);
  if (error) console.log(`  ${String(error?.stack ?? error).replaceAll("\n", "\n  ")}`);
}

async function runSuite(entry) {
  const tests = entry.tests.filter((t) => `${entry.name} > ${t.name}`.includes(only));
  if (tests.length === 0) return;
  const { options } = entry;
  const needsProgram = options.server !== false && !options.static;
  if (needsProgram && !haveBinary) {
    for (const t of tests) report("skip", `${entry.name} > ${t.name} (${binary ?? "skrivo"} has not been built)`);
    skipped += tests.length;
    return;
  }

  const home = new CorvinHome();
  let server = null;
  try {
    if (options.examples) home.copyExamples();
    await options.home?.(home);
    if (options.static) server = await startVite();
    else if (needsProgram) server = await startSkrivo({ binary, dist, home, env: options.env });
  } catch (error) {
    for (const t of tests) report("not ok", `${entry.name} > ${t.name}`, t === tests[0] ? error : "");
    failed += tests.length;
    await server?.stop();
    home.remove();
    return;
  }

  for (const t of tests) {
    const name = `${entry.name} > ${t.name}`;
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    context.setDefaultTimeout(WAIT_MS);
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    const origin = server?.origin ?? "";
    const goto = async (path = options.static ? `/${options.static}` : "/") => {
      await page.goto(origin + path);
      await page.locator("#root > *").first().waitFor({ state: "attached" });
    };
    try {
      await t.run({
        page,
        context,
        origin,
        home,
        goto,
        shot: (shotName) => screenshot(page, shotName),
        waitFor,
        output: () => server?.output() ?? "",
      });
      if (problems.length) throw new Error(problems.join("\n"));
      passed += 1;
      report("ok", name);
    } catch (error) {
      failed += 1;
      report("not ok", name, error);
      // What the page showed when the test failed, for the one reading the log.
      const shotPath = await screenshot(page, `FAILED-${name}`).catch(() => null);
      if (shotPath) console.log(`  screenshot: ${shotPath}`);
      const out = server?.output() ?? "";
      if (out) console.log(`  --- program output ---\n  ${out.trimEnd().replaceAll("\n", "\n  ")}`);
    } finally {
      await context.close();
    }
  }
  await server?.stop();
  home.remove();
}

try {
  const runnable = suites.some((s) => s.options.server === false || s.options.static || haveBinary);
  if (runnable) browser = await launchBrowser();
  for (const entry of suites) await runSuite(entry);
} catch (error) {
  failed += 1;
  report("not ok", "setup", error);
} finally {
  await browser?.close();
}

console.log(`files: ${testFiles(here).map((f) => relative(here, f)).join(", ")}`);
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed ? 1 : skipped ? 77 : 0);
