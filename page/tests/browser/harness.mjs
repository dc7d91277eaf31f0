// The browser-test harness: what every test file in this folder uses.
//
// A test file (name ending in ".test.mjs", anywhere below this folder)
// declares suites; run.mjs loads them all and runs them one after another:
//
//   import { suite, transcript, assert } from "./harness.mjs";
//
//   suite("message list", {
//     // Fills the suite's own temporary Corvin home before the server starts.
//     home(home) {
//       const t = transcript({ cwd: "/work/demo" });
//       home.session("-work-demo", t.id, [t.user("Hello"), t.assistant("Hi there")]);
//     },
//   }, (test) => {
//     test("shows the messages", async ({ goto, page, shot }) => {
//       await goto();
//       await page.getByText("Hello").first().click();
//       await page.getByText("Hi there").first().waitFor();
//       await shot("message-list");
//     });
//   });
//
// Each suite gets a fresh temporary Corvin home (`home` fills it, or
// `examples: true` copies the repository's examples/corvin) and its own
// `skrivo --headless` on a free port, serving the built page (dist/). Each
// test gets a fresh browser context and page. A suite with `server: false`
// starts no program; `static: "tests/browser/x/index.html"` serves that page
// of the page project through Vite instead (for pages that show parts of the
// page's source without a backend).
//
// The context handed to a test:
//   page, context   Playwright's page and its browser context
//   origin          "http://127.0.0.1:PORT" of the server (or of Vite)
//   home            the suite's CorvinHome (session paths, append lines)
//   goto(path)      opens origin + path ("/" by default) and waits for the app
//   shot(name)      saves a PNG screenshot and returns its path
//   waitFor(fn)     polls fn until it returns a truthy value (15 s)
//   output()        what the server printed so far
//
// Screenshots go to $SKRIVO_SCREENSHOTS, else build/page-screenshots/ in
// the repository; a failed test leaves one named "FAILED-suite > test". Set SKRIVO_BROWSER_ONLY to a text to run only the tests
// whose "suite > test" name contains it.

import { spawn } from "node:child_process";
import { appendFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export { default as assert } from "node:assert/strict";

/** The time-out of every wait: generous, the machine may be loaded. */
export const WAIT_MS = 15_000;

const HERE = dirname(fileURLToPath(import.meta.url));
export const PAGE_DIR = resolve(HERE, "../..");
export const REPO_DIR = resolve(PAGE_DIR, "..");

/** Suites declared so far, in order; run.mjs runs them. */
export const suites = [];

/**
 * Declares a suite. `options`: `home(home)` fills the Corvin home,
 * `examples` copies examples/corvin into it first, `server: false` starts
 * no program, `static` serves a page of the page project through Vite,
 * `env` adds variables to the program's environment (undefined removes one).
 */
export function suite(name, options, body) {
  const entry = { name, options: options ?? {}, tests: [] };
  body((testName, run) => entry.tests.push({ name: testName, run }));
  suites.push(entry);
}

// ---------------------------------------------------------------------------
// Corvin homes and transcripts

/** A temporary home folder with ~/.corvin/projects, removed by `remove`. */
export class CorvinHome {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), "skrivo-page-test-"));
    this.home = join(this.root, "home");
    this.corvin = join(this.home, ".corvin");
    this.projects = join(this.corvin, "projects");
    this.config = join(this.root, "config");
    mkdirSync(this.projects, { recursive: true });
    mkdirSync(this.config, { recursive: true });
  }

  /** Copies the repository's examples/corvin (projects, debug logs, names) in. */
  copyExamples() {
    cpSync(join(REPO_DIR, "examples", "corvin"), this.corvin, { recursive: true });
  }

  /** Writes a session file from lines (see transcript); returns its path. */
  session(project, sessionId, lines) {
    const folder = join(this.projects, project);
    mkdirSync(folder, { recursive: true });
    const path = join(folder, `${sessionId}.jsonl`);
    writeFileSync(path, lines.join(""));
    return path;
  }

  /** Appends lines to a session file, as the agent does while it works. */
  append(path, ...lines) {
    appendFileSync(path, lines.join(""));
  }

  /** Gives a session the name shown in the picker. */
  name(sessionId, name) {
    mkdirSync(join(this.corvin, "sessions"), { recursive: true });
    writeFileSync(join(this.corvin, "sessions", `${sessionId}.json`), JSON.stringify({ sessionId, name }));
  }

  /** Any other file below the home (a debug log, a subagent transcript). */
  file(relativePath, text) {
    const path = join(this.home, relativePath);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
    return path;
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

let sessionCounter = 0;

/**
 * Builds the lines of one session transcript. Each call returns one line
 * (with its line feed); records are chained by uuid and one second apart.
 * `assistant` takes a text or an array of content blocks (text, thinking,
 * tool_use); `toolResult` answers a tool_use by its id; `raw` adds the
 * common fields to any record.
 */
export function transcript({
  id,
  cwd = "/work/demo",
  gitBranch = "main",
  model = "corvin-grande-4-5-20260101",
  start = Date.UTC(2026, 10, 20, 9, 0, 0),
} = {}) {
  sessionCounter += 1;
  const sessionId = id ?? `4a1e2c3d-5b6f-4a7b-8c9d-${String(sessionCounter).padStart(12, "0")}`;
  let index = 0;
  let parent = null;
  const uuidOf = (n) => `00000000-0000-4000-8000-${String(sessionCounter * 100000 + n).padStart(12, "0")}`;

  function raw(record) {
    index += 1;
    const uuid = uuidOf(index);
    const line = {
      cwd,
      gitBranch,
      sessionId,
      version: "2.3.1",
      userType: "external",
      entrypoint: "cli",
      isSidechain: false,
      uuid,
      parentUuid: parent,
      timestamp: new Date(start + index * 1000).toISOString(),
      ...record,
    };
    parent = uuid;
    return JSON.stringify(line) + "\n";
  }

  return {
    id: sessionId,
    raw,
    user(content, extra = {}) {
      return raw({ type: "user", message: { role: "user", content }, ...extra });
    },
    assistant(content, { usage, stopReason = "end_turn", ...extra } = {}) {
      const blocks = typeof content === "string" ? [{ type: "text", text: content }] : content;
      return raw({
        type: "assistant",
        requestId: `req_${sessionCounter}_${index + 1}`,
        message: {
          role: "assistant",
          model,
          stop_reason: stopReason,
          content: blocks,
          usage: usage ?? { input_tokens: 100, output_tokens: 20, cache_read_input_tokens: 0, cache_creation_input_tokens: 0 },
        },
        ...extra,
      });
    },
    toolResult(toolUseId, content, { isError = false, ...extra } = {}) {
      return raw({
        type: "user",
        message: { role: "user", content: [{ type: "tool_result", tool_use_id: toolUseId, content, is_error: isError }] },
        ...extra,
      });
    },
  };
}

// ---------------------------------------------------------------------------
// The program and the page's development server

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForAnswer(url, stillRunning) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const problem = stillRunning();
    if (problem) throw new Error(problem);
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

/**
 * Starts `binary --headless` on a free port with `home` as the user's home
 * and `dist` as its static folder. Resolves once it answers.
 */
export async function startSkrivo({ binary, dist, home, env = {} }) {
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  let output = "";
  const childEnv = {
    ...process.env,
    HOME: home.home,
    XDG_CONFIG_HOME: home.config,
    CORVIN_PROJECTS_DIR: home.projects,
    SKRIVO_HTTP_HOST: "127.0.0.1",
    SKRIVO_HTTP_PORT: String(port),
    SKRIVO_STATIC_DIR: dist,
    ...env,
  };
  // A variable given as undefined is left out (e.g. no static folder: the
  // program then serves the page it embeds).
  for (const [key, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[key];
  const child = spawn(binary, ["--headless"], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((r) => child.once("exit", r));
  const server = {
    origin,
    port,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
  try {
    await waitForAnswer(`${origin}/`, () =>
      child.exitCode !== null ? `skrivo exited with ${child.exitCode}:\n${output}` : null,
    );
  } catch (error) {
    await server.stop();
    throw error;
  }
  return server;
}

/** Serves the page project's sources through Vite (no HMR) on a free port. */
export async function startVite() {
  const { createServer: createViteServer } = await import("vite");
  const port = await freePort();
  const vite = await createViteServer({
    root: PAGE_DIR,
    configFile: join(PAGE_DIR, "vite.config.ts"),
    logLevel: "error",
    clearScreen: false,
    server: { host: "127.0.0.1", port, strictPort: true, hmr: false, watch: null },
  });
  await vite.listen();
  return { origin: `http://127.0.0.1:${port}`, output: () => "", stop: () => vite.close() };
}

// ---------------------------------------------------------------------------
// Browser

export async function launchBrowser() {
  const { chromium } = await import("playwright-core");
  return chromium.launch({
    executablePath: process.env.SKRIVO_CHROMIUM ?? "/usr/bin/chromium",
    chromiumSandbox: false,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--font-render-hinting=none",
    ],
  });
}

export function screenshotDir() {
  return process.env.SKRIVO_SCREENSHOTS ?? join(REPO_DIR, "build", "page-screenshots");
}

/** Saves a full-window PNG of `page` under the screenshot folder. */
export async function screenshot(page, name) {
  const dir = screenshotDir();
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name.replace(/[^A-Za-z0-9._-]+/g, "-")}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}

/** Polls `fn` (in Node) until it returns a truthy value; fails after WAIT_MS. */
export async function waitFor(fn, what = "condition") {
  const deadline = Date.now() + WAIT_MS;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function fileExists(path) {
  return existsSync(path);
}
