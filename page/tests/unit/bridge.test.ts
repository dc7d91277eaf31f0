import { describe, expect, it, vi } from "vitest";
import { createBridge, type EventSourceLike } from "../../src/bridge/bridge";
import { handleLinkClick } from "../../src/bridge/links";
import type { ShellIpc } from "../../src/bridge/ipc";

interface Sent {
  url: string;
  method: string;
  contentType: string | null;
  body: string | undefined;
}

function httpBridge(reply: () => Response | Promise<Response> = () => new Response("null")) {
  const sent: Sent[] = [];
  const sources: FakeEventSource[] = [];
  const opened: string[][] = [];
  const bridge = createBridge({
    apiBase: "http://127.0.0.1:11423",
    fetch: async (input, init) => {
      sent.push({
        url: String(input),
        method: init?.method ?? "GET",
        contentType: new Headers(init?.headers).get("Content-Type"),
        body: init?.body as string | undefined,
      });
      return reply();
    },
    openEventSource: (url) => {
      const source = new FakeEventSource(url);
      sources.push(source);
      return source;
    },
    openWindow: (...args) => opened.push(args),
  });
  return { bridge, sent, sources, opened };
}

class FakeEventSource implements EventSourceLike {
  readyState = 1;
  listeners = new Map<string, Set<(event: MessageEvent) => void>>();
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: (event: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: (event: MessageEvent) => void) {
    this.listeners.get(type)?.delete(listener);
  }
  close() {
    this.readyState = 2;
  }
  emit(type: string, data: string) {
    for (const l of this.listeners.get(type) ?? []) l({ data } as MessageEvent);
  }
  count() {
    let n = 0;
    for (const set of this.listeners.values()) n += set.size;
    return n;
  }
}

describe("browser-mode commands", () => {
  it("sends each command with its method, path and body", async () => {
    const cases: [string, Record<string, unknown>, string, string, string | undefined][] = [
      ["get_settings", {}, "GET", "/api/settings", undefined],
      ["set_projects_dir", {}, "POST", "/api/settings/dir", '{"path":null}'],
      ["set_projects_dir", { path: "/p" }, "POST", "/api/settings/dir", '{"path":"/p"}'],
      ["list_wsl_distros", {}, "GET", "/api/wsl/distros", undefined],
      ["set_wsl_distros", {}, "POST", "/api/wsl/distros", '{"distros":[]}'],
      ["get_project_dirs", {}, "GET", "/api/project-dirs", undefined],
      ["discover_sessions", {}, "POST", "/api/sessions", '{"dirs":[]}'],
      ["discover_sessions", { projectDirs: ["/a"] }, "POST", "/api/sessions", '{"dirs":["/a"]}'],
      ["load_session", { path: "/s", start: 0, limit: 0 }, "POST", "/api/session/load", '{"path":"/s","start":0,"limit":0}'],
      ["load_session", { path: "/s" }, "POST", "/api/session/load", '{"path":"/s"}'],
      ["load_message", { path: "/s", index: 3 }, "POST", "/api/session/message", '{"path":"/s","index":3}'],
      ["get_session_meta", { path: "/a b&c" }, "GET", "/api/session/meta?path=%2Fa%20b%26c", undefined],
      ["watch_session", { path: "/s" }, "POST", "/api/session/watch", '{"path":"/s"}'],
      ["unwatch_session", {}, "POST", "/api/session/unwatch", undefined],
      ["watch_picker", { projectDirs: ["/a"] }, "POST", "/api/picker/watch", '{"projectDirs":["/a"]}'],
      ["unwatch_picker", {}, "POST", "/api/picker/unwatch", undefined],
      ["get_git_info", { cwd: "" }, "GET", "/api/git-info?cwd=", undefined],
      ["get_git_info", { cwd: "C:\\x y" }, "GET", "/api/git-info?cwd=C%3A%5Cx%20y", undefined],
      ["get_debug_log", { sessionPath: "/s" }, "GET", "/api/debug-log?path=%2Fs", undefined],
      ["get_debug_log", { sessionPath: "/s", minLevel: "warn", filterText: "" }, "GET", "/api/debug-log?path=%2Fs&minLevel=warn", undefined],
      ["get_debug_log", { minLevel: "error", filterText: "a b" }, "GET", "/api/debug-log?path=&minLevel=error&filterText=a+b", undefined],
    ];
    for (const [name, args, method, path, body] of cases) {
      const { bridge, sent } = httpBridge();
      await bridge.callCommand(name, args);
      expect({ name, ...sent[0] }).toEqual({
        name,
        url: "http://127.0.0.1:11423" + path,
        method,
        contentType: "application/json",
        body,
      });
    }
  });

  it("reads replies and errors", async () => {
    const cases: [() => Response, { value?: unknown; error?: string }][] = [
      [() => new Response("", { status: 200 }), { value: undefined }],
      [() => new Response("null", { status: 200 }), { value: null }],
      [() => new Response('{"ok":true}', { status: 200 }), { value: { ok: true } }],
      [() => new Response("not json", { status: 200 }), { error: "JSON" }],
      [() => new Response('{"error":"message not found"}', { status: 404, statusText: "Not Found" }), { error: "message not found" }],
      [() => new Response("plain refusal", { status: 400, statusText: "Bad Request" }), { error: "Bad Request" }],
      [() => new Response('{"error":null}', { status: 500, statusText: "Internal Server Error" }), { error: "Internal Server Error" }],
      [() => new Response('"text"', { status: 403, statusText: "Forbidden" }), { error: "Forbidden" }],
    ];
    for (const [reply, expected] of cases) {
      const { bridge } = httpBridge(reply);
      const call = bridge.callCommand("get_settings");
      if ("error" in expected) {
        await expect(call).rejects.toThrow(expected.error);
      } else {
        await expect(call).resolves.toEqual(expected.value);
      }
      expect(bridge.callsInFlight()).toBe(0);
    }
  });

  it("refuses commands without a route before sending anything", async () => {
    const { bridge, sent } = httpBridge();
    await expect(bridge.callCommand("switch_to_browser")).rejects.toThrow('[web] Unknown command "switch_to_browser"');
    await expect(bridge.callCommand("toString")).rejects.toThrow('[web] Unknown command "toString"');
    expect(sent).toEqual([]);
    expect(bridge.callsInFlight()).toBe(0);
  });

  it("counts calls in flight until they settle, failed or not", async () => {
    let release!: (r: Response) => void;
    const { bridge } = httpBridge(() => new Promise<Response>((r) => (release = r)));
    const first = bridge.callCommand("get_settings");
    await Promise.resolve();
    expect(bridge.callsInFlight()).toBe(1);
    release(new Response("x", { status: 500, statusText: "oops" }));
    await expect(first).rejects.toThrow("oops");
    expect(bridge.callsInFlight()).toBe(0);
  });
});

describe("browser-mode events", () => {
  it("shares one connection and closes it with the last subscription", async () => {
    const { bridge, sources } = httpBridge();
    const seen: unknown[] = [];
    const endA = await bridge.listenEvent("session-update", (e) => seen.push(["a", e.payload]));
    const endB = await bridge.listenEvent("picker-refresh", (e) => seen.push(["b", e.payload]));
    expect(sources.map((s) => s.url)).toEqual(["http://127.0.0.1:11423/api/events"]);
    const source = sources[0];
    source.emit("session-update", '{"count":3}');
    source.emit("session-update", "not json");
    source.emit("picker-refresh", "{}");
    expect(seen).toEqual([["a", { count: 3 }], ["b", {}]]);

    endA();
    endA();
    expect(source.readyState).toBe(1);
    expect(source.count()).toBe(1);
    endB();
    expect(source.readyState).toBe(2);

    await bridge.listenEvent("picker-refresh", () => {});
    expect(sources.length).toBe(2);
  });

  it("replaces a closed connection on the next subscription and swallows handler failures", async () => {
    const { bridge, sources } = httpBridge();
    const calls: unknown[] = [];
    await bridge.listenEvent("x", () => {
      throw new Error("handler failed");
    });
    sources[0].readyState = 2;
    await bridge.listenEvent("x", (e) => calls.push(e.payload));
    expect(sources.length).toBe(2);
    expect(() => sources[0].emit("x", "1")).not.toThrow();
    sources[1].emit("x", "2");
    expect(calls).toEqual([2]);
  });

  it("opens external links in a new tab without an opener", () => {
    const { bridge, opened } = httpBridge();
    bridge.openExternalLink("https://example.org/");
    expect(opened).toEqual([["https://example.org/", "_blank", "noopener"]]);
  });
});

describe("shell mode", () => {
  it("forwards commands, events and links to the shell unchanged", async () => {
    const unlisten = vi.fn();
    const ipc: ShellIpc = {
      invoke: vi.fn(async (name: string) => {
        if (name === "load_message") return null;
        throw "no session path provided";
      }),
      listen: vi.fn(() => unlisten),
      openUrl: vi.fn(async () => {
        throw new Error("no handler");
      }),
    };
    const bridge = createBridge({
      ipc,
      apiBase: "unused",
      fetch: () => {
        throw new Error("no HTTP in shell mode");
      },
      openEventSource: () => {
        throw new Error("no HTTP in shell mode");
      },
      openWindow: () => {},
    });
    expect(bridge.mode).toBe("shell");
    await expect(bridge.callCommand("load_message", { path: "/s", index: 9 })).resolves.toBeNull();
    expect(ipc.invoke).toHaveBeenCalledWith("load_message", { path: "/s", index: 9 });
    await expect(bridge.callCommand("load_session")).rejects.toBe("no session path provided");
    expect(ipc.invoke).toHaveBeenLastCalledWith("load_session", {});
    expect(bridge.callsInFlight()).toBe(0);
    expect(await bridge.listenEvent("session-update", () => {})).toBe(unlisten);
    bridge.openExternalLink("https://example.org/");
    await new Promise((r) => setTimeout(r, 0));
    expect(ipc.openUrl).toHaveBeenCalledWith("https://example.org/");
  });
});

describe("link rule", () => {
  function click(href: string | null, base = "skrivo://localhost/index.html") {
    const anchor = href === null ? null : { getAttribute: () => href };
    const event = {
      target: { closest: () => anchor },
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
    };
    const opened: string[] = [];
    handleLinkClick(event, base, (url) => opened.push(url));
    return { cancelled: event.defaultPrevented, opened };
  }

  it("opens web links outside, keeps fragments, cancels the rest", () => {
    const cases: [string | null, boolean, string[]][] = [
      ["https://example.org/a", true, ["https://example.org/a"]],
      ["HTTP://Example.org", true, ["http://example.org/"]],
      ["#section", false, []],
      ["javascript:alert(1)", true, []],
      ["file:///etc/passwd", true, []],
      ["relative/page.html", true, []],
      ["mailto:a@b.c", true, []],
      [null, false, []],
    ];
    for (const [href, cancelled, opened] of cases) {
      expect({ href, ...click(href) }).toEqual({ href, cancelled, opened });
    }
    // In a browser, a relative link resolves to a web address of the page's server.
    expect(click("/x", "http://127.0.0.1:9/")).toEqual({ cancelled: true, opened: ["http://127.0.0.1:9/x"] });
  });
});
