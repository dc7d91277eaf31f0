// Browser tests of the page: starts `skrivo --headless` on a free port with
// a temporary Corvin home and the built page, and drives Debian's Chromium
// through playwright-core. Usage: node run.mjs SKRIVO_BINARY DIST_DIR
//
// Each test gets a fresh page; the shared fixture is one project holding one
// session. Tests use the texts a person sees, so they keep working when the
// views change.

import { spawn } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const [binary, distDir] = process.argv.slice(2).map((p) => resolve(p));
const CHROMIUM = process.env.SKRIVO_CHROMIUM ?? "/usr/bin/chromium";
const WAIT_MS = 15_000;

const SESSION_ID = "4a1e2c3d-5b6f-4a7b-8c9d-0e1f2a3b4c5d";
const PROJECT = "-work-demo";

function entry(type, index, content, extra = {}) {
  const base = {
    cwd: "/work/demo",
    gitBranch: "main",
    sessionId: SESSION_ID,
    version: "2.3.1",
    userType: "external",
    entrypoint: "cli",
    isSidechain: false,
    type,
    uuid: `00000000-0000-4000-8000-${String(index).padStart(12, "0")}`,
    parentUuid: index === 1 ? null : `00000000-0000-4000-8000-${String(index - 1).padStart(12, "0")}`,
    timestamp: new Date(Date.UTC(2026, 10, 20, 9, 0, index)).toISOString(),
  };
  const message =
    type === "user"
      ? { role: "user", content }
      : {
          role: "assistant",
          model: "corvin-grande-4-5-20260101",
          stop_reason: "end_turn",
          content: [{ type: "text", text: content }],
          usage: { input_tokens: 100, output_tokens: 20, cache_read_input_tokens: 0, cache_creation_input_tokens: 0 },
        };
  return JSON.stringify({ ...base, ...extra, message, ...(type === "assistant" ? { requestId: `req_${index}` } : {}) }) + "\n";
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForServer(url, child) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`skrivo exited with ${child.exitCode}`);
    try {
      const reply = await fetch(url);
      if (reply.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no answer from ${url} within ${WAIT_MS} ms`);
}

const root = mkdtempSync(join(tmpdir(), "skrivo-page-test-"));
const home = join(root, "home");
const projects = join(home, ".corvin", "projects");
const sessionFile = join(projects, PROJECT, `${SESSION_ID}.jsonl`);
mkdirSync(join(projects, PROJECT), { recursive: true });
mkdirSync(join(root, "config"), { recursive: true });
writeFileSync(
  sessionFile,
  entry("user", 1, "Make the flaky login test reliable", { permissionMode: "default" }) +
    entry("assistant", 2, "The login test waits on a timer; I will wait on the response instead."),
);

const port = await freePort();
const origin = `http://127.0.0.1:${port}`;
let serverLog = "";
const server = spawn(binary, ["--headless"], {
  env: {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(root, "config"),
    CORVIN_PROJECTS_DIR: projects,
    SKRIVO_HTTP_HOST: "127.0.0.1",
    SKRIVO_HTTP_PORT: String(port),
    SKRIVO_STATIC_DIR: distDir,
  },
  stdio: ["ignore", "pipe", "pipe"],
});
server.stdout.on("data", (d) => (serverLog += d));
server.stderr.on("data", (d) => (serverLog += d));

let browser;
let passed = 0;
let failed = 0;

async function test(name, body) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  try {
    await body(page, context);
    if (problems.length) throw new Error(problems.join("\n"));
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replaceAll("\n", "\n  ")}`);
  } finally {
    await context.close();
  }
}

try {
  await waitForServer(`${origin}/`, server);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    chromiumSandbox: false,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });

  await test("the page lists sessions, opens one, and shows appended lines live", async (page) => {
    await page.goto(`${origin}/`);
    expect(await page.title(), "Skrivo");
    await page.getByText("Make the flaky login test reliable").first().click({ timeout: WAIT_MS });
    await page.getByText("I will wait on the response instead").first().waitFor({ timeout: WAIT_MS });
    appendFileSync(
      sessionFile,
      entry("user", 3, "Now run it a hundred times") + entry("assistant", 4, "All hundred runs passed."),
    );
    await page.getByText("All hundred runs passed.").first().waitFor({ timeout: WAIT_MS });
  });

  await test("links: web addresses open outside the page, fragments stay, others are cancelled", async (page, context) => {
    await page.goto(`${origin}/`);
    await page.evaluate(() => {
      for (const [id, href] of [
        ["web", "https://example.invalid/docs"],
        ["frag", "#part"],
        ["script", "javascript:document.title='hijacked'"],
      ]) {
        const a = document.createElement("a");
        a.id = id;
        a.href = href;
        a.textContent = id;
        document.body.append(a);
      }
    });
    const popup = context.waitForEvent("page", { timeout: WAIT_MS });
    await page.click("#web");
    expect((await popup).url(), "https://example.invalid/docs");
    expect(page.url(), `${origin}/`);
    await page.click("#frag");
    expect(page.url(), `${origin}/#part`);
    await page.click("#script");
    expect(await page.title(), "Skrivo");
    expect(await page.evaluate(() => window.opener === null), true);
  });

  await test("the stored zoom applies to the whole page, and a bad value falls back to 1", async (page) => {
    await page.goto(`${origin}/`);
    const zoomAfter = async (stored) => {
      await page.evaluate((v) => localStorage.setItem("skrivo.fontScale", v), stored);
      await page.reload();
      await page.waitForFunction(() => document.documentElement.style.zoom !== "", null, { timeout: WAIT_MS });
      return page.evaluate(() => document.documentElement.style.zoom);
    };
    expect(await zoomAfter("1.25px"), "1.25");
    expect(await zoomAfter("9"), "2");
    expect(await zoomAfter("wide"), "1");
  });
} catch (error) {
  failed += 1;
  console.log(`not ok - setup\n  ${error?.stack ?? error}`);
} finally {
  await browser?.close();
  server.kill("SIGTERM");
  if (failed) console.log(`--- skrivo output ---\n${serverLog}`);
  rmSync(root, { recursive: true, force: true });
}

function expect(actual, expected) {
  if (actual !== expected) throw new Error(`expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
