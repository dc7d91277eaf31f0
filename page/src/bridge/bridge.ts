// The page's only way to the backend. In shell mode (the desktop window) it
// forwards to the shell's IPC object; in browser mode commands become HTTP
// requests and events come over one shared server-sent-events connection.
// Everything else of the page uses callCommand, listenEvent and
// openExternalLink and never knows which mode it runs in.

import type { BridgeEvent, ShellIpc } from "./ipc";
import { routeOf, type Args } from "./routes";

export type { BridgeEvent } from "./ipc";
export type Unlisten = () => void;

export interface Bridge {
  readonly mode: "shell" | "browser";
  /**
   * Runs one backend command. Resolves with its JSON value (undefined when a
   * reply carries none); rejects with the command's error: the plain string
   * in shell mode, an Error whose message is the reply's `error` text (or
   * the HTTP status text) in browser mode.
   */
  callCommand<T = unknown>(name: string, args?: Args): Promise<T>;
  /** Subscribes to a backend event; resolves with the function that ends it. */
  listenEvent<T = unknown>(name: string, handler: (event: BridgeEvent<T>) => void): Promise<Unlisten>;
  /** Opens an address outside the page (default handler, or a new tab). */
  openExternalLink(url: string): void;
  /** Calls started and not yet settled; the reload rule waits for 0. */
  callsInFlight(): number;
}

/** The minimal EventSource the bridge needs (the browser's, or a fake). */
export interface EventSourceLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (event: MessageEvent) => void): void;
  close(): void;
}

export interface BridgeEnvironment {
  /** The shell's IPC object; its presence selects shell mode. */
  ipc?: ShellIpc;
  /** Where the HTTP API lives in browser mode, without a trailing slash. */
  apiBase: string;
  fetch: typeof fetch;
  openEventSource: (url: string) => EventSourceLike;
  openWindow: (url: string, target: string, features: string) => void;
}

/** The address of the HTTP API when the page is not served by it. */
export const DEFAULT_API_BASE = "http://127.0.0.1:11423";

const EVENT_SOURCE_CLOSED = 2;

export function createBridge(env: BridgeEnvironment): Bridge {
  let inFlight = 0;
  let connection: EventSourceLike | null = null;
  let connectionRefs = 0;
  const ipc = env.ipc;

  async function viaHttp(name: string, args: Args): Promise<unknown> {
    const route = routeOf(name);
    if (!route) throw new Error(`[web] Unknown command "${name}"`);
    const init: RequestInit = {
      method: route.method,
      headers: { "Content-Type": "application/json" },
    };
    if (route.body) init.body = JSON.stringify(route.body(args));
    const reply = await env.fetch(env.apiBase + route.path(args), init);
    if (!reply.ok) {
      let problem: unknown;
      try {
        problem = await reply.json();
      } catch {
        problem = { error: reply.statusText };
      }
      const error =
        problem !== null && typeof problem === "object"
          ? (problem as { error?: unknown }).error
          : undefined;
      throw new Error(error === undefined || error === null ? reply.statusText : String(error));
    }
    const body = await reply.text();
    return body === "" ? undefined : JSON.parse(body);
  }

  async function callCommand<T>(name: string, args: Args = {}): Promise<T> {
    inFlight += 1;
    try {
      return (await (ipc ? ipc.invoke(name, args) : viaHttp(name, args))) as T;
    } finally {
      inFlight -= 1;
    }
  }

  async function listenEvent<T>(
    name: string,
    handler: (event: BridgeEvent<T>) => void,
  ): Promise<Unlisten> {
    if (ipc) {
      return await ipc.listen(name, handler as (event: BridgeEvent) => void);
    }
    if (connection === null || connection.readyState === EVENT_SOURCE_CLOSED) {
      connection = env.openEventSource(`${env.apiBase}/api/events`);
    }
    connectionRefs += 1;
    const source = connection;
    const listener = (message: MessageEvent) => {
      try {
        handler({ payload: JSON.parse(String(message.data)) as T });
      } catch {
        // Data that is not JSON, and a failing handler, are dropped.
      }
    };
    source.addEventListener(name, listener);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      source.removeEventListener(name, listener);
      connectionRefs -= 1;
      if (connectionRefs <= 0) {
        connection?.close();
        connection = null;
        connectionRefs = 0;
      }
    };
  }

  function openExternalLink(url: string): void {
    if (ipc) {
      Promise.resolve()
        .then(() => ipc.openUrl(url))
        .catch(() => {});
    } else {
      env.openWindow(url, "_blank", "noopener");
    }
  }

  return {
    mode: ipc ? "shell" : "browser",
    callCommand,
    listenEvent,
    openExternalLink,
    callsInFlight: () => inFlight,
  };
}

/**
 * The API address for a page in a browser: the page's own origin when the
 * program's HTTP server served it (so a server on another host or port
 * works), the fixed default address on the development server or elsewhere.
 */
export function apiBaseFor(location: { protocol: string; origin: string }, devServer: boolean): string {
  if (devServer) return DEFAULT_API_BASE;
  return location.protocol === "http:" || location.protocol === "https:"
    ? location.origin
    : DEFAULT_API_BASE;
}
