import { describe, expect, it } from "vitest";
import { createSessionStore } from "../../src/stores/sessionStore";
import type { SessionUpdate } from "../../src/stores/types";
import { FakeBackend, flush } from "./fakeBackend";
import { view } from "./sessions";

/** A backend holding sessions of the given sizes; every call answers at once. */
function backend(sizes: Record<string, number>, cwd = "") {
  return new FakeBackend((name, args) => {
    if (name === "load_session") {
      const path = String(args.path);
      if (!(path in sizes)) return { error: "opening " + path + ": No such file or directory (os error 2)" };
      return { value: view(path, sizes[path], Number(args.start), Number(args.limit), { cwd }) };
    }
    if (name === "get_git_info") return { value: { branch: "main", dirty: false, worktree_dirs: [] } };
    return { value: null };
  });
}

function setup(fake: FakeBackend) {
  const logged: [string, unknown][] = [];
  const store = createSessionStore(fake, (text, error) => logged.push([text, error]));
  return { store, logged };
}

function update(count: number, fields: Partial<SessionUpdate> = {}): SessionUpdate {
  const v = view("/s", count, 0, 0);
  return {
    count,
    roles: v.roles,
    context_tokens: 0,
    teams: [],
    ongoing: true,
    permission_mode: "",
    session_totals: v.session_totals,
    ...fields,
  };
}

describe("opening a session", () => {
  it("unwatches, loads the header, the git facts, the last windows, then watches", async () => {
    const fake = backend({ "/s": 250 }, "/work");
    const { store } = setup(fake);
    await store.loadSession("/s");
    await flush();
    expect(fake.log()).toEqual([
      "unwatch_session",
      'load_session {"path":"/s","start":0,"limit":0}',
      'get_git_info {"cwd":"/work"}',
      'load_session {"path":"/s","start":100,"limit":100}',
      'load_session {"path":"/s","start":200,"limit":100}',
      'watch_session {"path":"/s"}',
    ]);
    const state = store.getState();
    expect(state).toMatchObject({ count: 250, loading: false, sessionPath: "/s", gitInfo: { branch: "main" } });
    expect(store.getMessage(99)).toBeUndefined();
    expect(store.getMessage(150)?.content).toBe("/s #150");
    expect(store.getMessage(249)?.content).toBe("/s #249");
    expect(store.windows()).toEqual({ loaded: [1, 2], inFlight: [] });
  });

  it("opens an empty session without asking for windows", async () => {
    const fake = backend({ "/empty": 0 });
    const { store } = setup(fake);
    await store.loadSession("/empty");
    expect(fake.log()).toEqual([
      "unwatch_session",
      'load_session {"path":"/empty","start":0,"limit":0}',
      'watch_session {"path":"/empty"}',
    ]);
    expect(store.getState()).toMatchObject({ count: 0, loading: false, gitInfo: null });
  });

  it("keeps going when unwatch or git fail, and logs a failed header", async () => {
    const fake = new FakeBackend((name, args) => {
      if (name === "unwatch_session" || name === "get_git_info") return { error: "poisoned" };
      if (name === "load_session") return { value: view("/s", 5, Number(args.start), Number(args.limit), { cwd: "/w" }) };
      return { value: null };
    });
    const { store, logged } = setup(fake);
    await store.loadSession("/s");
    expect(store.getState()).toMatchObject({ count: 5, loading: false, gitInfo: null });
    expect(logged).toEqual([]);

    const { store: missing, logged: missingLog } = setup(backend({}));
    await missing.loadSession("/gone");
    expect(missing.getState().loading).toBe(false);
    expect(missingLog).toEqual([["Failed to load session:", "opening /gone: No such file or directory (os error 2)"]]);
  });

  it("drops the replies of a session that is no longer open", async () => {
    const fake = new FakeBackend((name) => (name === "load_session" ? undefined : { value: null }));
    const { store } = setup(fake);
    const openA = store.loadSession("/a");
    await flush();
    fake.pending("load_session")[0].resolve(view("/a", 150, 0, 0));
    await flush();
    const windowsOfA = fake.pending("load_session");
    expect(windowsOfA.map((c) => c.args.start)).toEqual([0, 100]);

    const openB = store.loadSession("/b");
    await flush();
    for (const call of windowsOfA) call.resolve(view("/a", 150, Number(call.args.start), 100));
    await openA;
    expect(store.getState()).toMatchObject({ sessionPath: "/b", loading: true, count: 0 });
    expect(store.getMessage(60)).toBeUndefined();

    fake.pending("load_session")[0].resolve(view("/b", 30, 0, 0));
    await flush();
    fake.pending("load_session")[0].resolve(view("/b", 30, 0, 100));
    await openB;
    expect(store.getState()).toMatchObject({ sessionPath: "/b", loading: false, count: 30 });
    expect(store.getMessage(0)?.content).toBe("/b #0");
    expect(fake.log().filter((l) => l.startsWith("watch_session"))).toEqual(['watch_session {"path":"/b"}']);
  });
});

describe("windows", () => {
  it("loads what the list shows and evicts windows more than one away", async () => {
    const fake = backend({ "/s": 250 });
    const { store } = setup(fake);
    await store.loadSession("/s");
    await store.ensureRange(120, 160);
    expect(store.windows().loaded).toEqual([1, 2]);
    await store.ensureRange(0, 40);
    expect(fake.log().slice(-1)).toEqual(['load_session {"path":"/s","start":0,"limit":100}']);
    expect(store.windows().loaded).toEqual([0, 1]);
    expect(store.getMessage(0)?.content).toBe("/s #0");
    expect(store.getMessage(199)?.content).toBe("/s #199");
    expect(store.getMessage(200)).toBeUndefined();
  });

  it("never asks for a window twice at the same time, and retries a failed one later", async () => {
    let fail = true;
    const fake = new FakeBackend((name, args) => {
      if (name !== "load_session") return { value: null };
      if (args.limit === 0) return { value: view("/s", 300, 0, 0) };
      return undefined;
    });
    const { store, logged } = setup(fake);
    void store.loadSession("/s");
    await flush();
    void store.ensureRange(150, 250);
    void store.ensureRange(180, 260);
    await flush();
    expect(fake.pending("load_session").map((c) => c.args.start)).toEqual([200, 100]);
    for (const call of fake.pending("load_session")) {
      if (call.args.start === 100 && fail) call.reject(new Error("network down"));
      else call.resolve(view("/s", 300, Number(call.args.start), 100));
    }
    fail = false;
    await flush();
    expect(logged).toEqual([["Failed to fetch message window:", new Error("network down")]]);
    expect(store.windows()).toEqual({ loaded: [2], inFlight: [] });
    void store.ensureRange(150, 250);
    await flush();
    expect(fake.pending("load_session").map((c) => c.args.start)).toEqual([100]);
  });

  it("stores a window's messages at the reply's own start", async () => {
    const fake = new FakeBackend((name, args) => {
      if (name !== "load_session") return { value: null };
      // The session shrank to 120 messages: the reply's start is capped there.
      if (args.limit === 0) return { value: view("/s", 250, 0, 0) };
      return { value: view("/s", 120, Number(args.start), 100) };
    });
    const { store } = setup(fake);
    await store.loadSession("/s");
    expect(store.getState().count).toBe(120);
    expect(store.getMessage(100)?.content).toBe("/s #100");
    expect(store.getMessage(119)?.content).toBe("/s #119");
    expect(store.getMessage(120)).toBeUndefined();
  });

  it("clearWindow empties the cache so the list reloads its windows", async () => {
    const fake = backend({ "/s": 50 });
    const { store } = setup(fake);
    await store.loadSession("/s");
    store.clearWindow();
    expect(store.getMessage(0)).toBeUndefined();
    await store.ensureRange(0, 50);
    expect(store.getMessage(0)?.content).toBe("/s #0");
    expect(fake.log().filter((l) => l.includes('"limit":100'))).toHaveLength(2);
  });
});

describe("session-update", () => {
  it("takes the new header and fetches the visible windows again, keeping old rows until then", async () => {
    const sizes = { "/s": 120 };
    const fake = backend(sizes);
    const { store } = setup(fake);
    await store.loadSession("/s");
    await store.ensureRange(20, 120);
    fake.calls = [];
    sizes["/s"] = 130;
    fake.answer = (name, args) => (name === "load_session" && args.start === 100 ? { value: view("/s", 130, 100, 100, { mode: "plan" }) } : undefined);

    const done = store.applyUpdate(update(130, { permission_mode: "plan" }));
    expect(store.getState()).toMatchObject({ count: 130, ongoing: true, meta: { permission_mode: "plan", git_branch: "main" } });
    await flush();
    expect(fake.log()).toEqual([
      'load_session {"path":"/s","start":0,"limit":100}',
      'load_session {"path":"/s","start":100,"limit":100}',
    ]);
    expect(store.getMessage(20)?.content).toBe("/s #20");
    expect(store.getMessage(125)?.content).toBe("/s #125");
    // An empty mode keeps the pill; a window still in flight is not asked for again.
    void store.applyUpdate(update(130));
    expect(store.getState().meta.permission_mode).toBe("plan");
    await flush();
    expect(fake.pending("load_session")).toHaveLength(1);
    fake.pending("load_session")[0].resolve(view("/s", 130, 0, 100, { mode: "plan" }));
    await done;
  });

  it("is ignored with no session open", async () => {
    const { store } = setup(backend({}));
    await store.applyUpdate(update(5));
    expect(store.getState().count).toBe(0);
  });

  it("is ignored while a session is loading", async () => {
    const fake = new FakeBackend((name) => (name === "load_session" ? undefined : { value: null }));
    const { store } = setup(fake);
    void store.loadSession("/new");
    await store.applyUpdate(update(999));
    expect(store.getState()).toMatchObject({ count: 0, loading: true });
  });
});

describe("whole messages and the debug log", () => {
  it("gives none for a null reply, a failure or a newer session", async () => {
    const fake = backend({ "/s": 3 });
    const { store, logged } = setup(fake);
    expect(await store.loadFullMessage(0)).toBeNull();
    await store.loadSession("/s");

    fake.answer = (name) => (name === "load_message" ? { value: { content: "whole" } } : undefined);
    expect(await store.loadFullMessage(1)).toEqual({ content: "whole" });
    expect(fake.calls.at(-1)?.args).toEqual({ path: "/s", index: 1 });

    fake.answer = () => ({ value: null });
    expect(await store.loadFullMessage(7)).toBeNull();

    fake.answer = () => ({ error: new Error("message not found") });
    expect(await store.loadFullMessage(7)).toBeNull();
    expect(logged).toEqual([["Failed to load message:", new Error("message not found")]]);

    fake.answer = () => undefined;
    const late = store.loadFullMessage(2);
    void store.loadSession("/other");
    fake.pending("load_message")[0].resolve({ content: "late" });
    expect(await late).toBeNull();
  });

  it("replaces the debug entries, keeping the old ones on failure", async () => {
    const entry = { timestamp: "t", level: "Warn", category: "", message: "m", extra: "", line_num: 1, count: 1 };
    const fake = new FakeBackend(() => ({ value: [entry] }));
    const { store, logged } = setup(fake);
    await store.loadDebugLog("/s");
    expect(fake.calls[0].args).toEqual({ sessionPath: "/s" });
    fake.answer = () => ({ error: "reading: denied" });
    await store.loadDebugLog("/s");
    expect(store.getState().debugEntries).toEqual([entry]);
    expect(logged).toEqual([["Failed to load debug log:", "reading: denied"]]);
  });

  it("keeps a debug log asked for while the session loads, and drops one of the previous session", async () => {
    const entry = (message: string) => ({ timestamp: "t", level: "Info", category: "", message, extra: "", line_num: 1, count: 1 });
    const fake = new FakeBackend((name) => (name === "load_session" || name === "get_debug_log" ? undefined : { value: null }));
    const { store } = setup(fake);
    const staleLog = store.loadDebugLog("/a");
    const open = store.loadSession("/s");
    await flush();
    fake.pending("get_debug_log")[0].resolve([entry("from /a")]);
    await staleLog;
    expect(store.getState().debugEntries).toEqual([]);

    const log = store.loadDebugLog("/s");
    fake.pending("get_debug_log")[0].resolve([entry("from /s")]);
    await log;
    fake.pending("load_session")[0].resolve(view("/s", 30, 0, 0));
    await flush();
    fake.pending("load_session")[0].resolve(view("/s", 30, 0, 100));
    await open;
    expect(store.getState()).toMatchObject({ loading: false, count: 30, debugEntries: [entry("from /s")] });
  });
});
