// The page-wide bridge, made once when the script loads. Views and stores
// import callCommand / listenEvent / openExternalLink from here; tests build
// their own bridges with createBridge and a fake environment.

import { useEffect, useLayoutEffect, useRef } from "react";
import { apiBaseFor, createBridge, type Bridge, type BridgeEvent, type Unlisten } from "./bridge";
import { installLinkHandler } from "./links";
import type { Args } from "./routes";

export type { Bridge, BridgeEvent, Unlisten } from "./bridge";
export type { Args } from "./routes";
export { createBridge } from "./bridge";

let pageBridge: Bridge | null = null;

/** The page's bridge; the mode is decided on the first use, at load. */
export function bridge(): Bridge {
  if (pageBridge === null) {
    pageBridge = createBridge({
      ipc: window.__SKRIVO_IPC__,
      apiBase: apiBaseFor(window.location, import.meta.env.DEV),
      fetch: (input, init) => window.fetch(input, init),
      openEventSource: (url) => new EventSource(url),
      openWindow: (url, target, features) => {
        window.open(url, target, features);
      },
    });
  }
  return pageBridge;
}

/** Decides the mode and installs the document-wide link rule. Call once at load. */
export function installBridge(): Bridge {
  const b = bridge();
  installLinkHandler(document, (url) => b.openExternalLink(url));
  return b;
}

export function callCommand<T = unknown>(name: string, args?: Args): Promise<T> {
  return bridge().callCommand<T>(name, args);
}

export function listenEvent<T = unknown>(
  name: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<Unlisten> {
  return bridge().listenEvent<T>(name, handler);
}

export function openExternalLink(url: string): void {
  bridge().openExternalLink(url);
}

export function isShellMode(): boolean {
  return bridge().mode === "shell";
}

/**
 * Subscribes a component to an event while it is mounted (again when the
 * name changes). The latest handler given is the one called; events after
 * unmount are ignored, and a subscription that completes after unmount is
 * ended at once.
 */
export function useEvent<T = unknown>(
  name: string,
  handler: (event: BridgeEvent<T>) => void,
  listen: (name: string, handler: (event: BridgeEvent<T>) => void) => Promise<Unlisten> = listenEvent,
): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let mounted = true;
    let unlisten: Unlisten | null = null;
    listen(name, (event) => {
      if (mounted) latest.current(event);
    }).then(
      (end) => {
        if (mounted) unlisten = end;
        else end();
      },
      () => {},
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
    // The listen function is fixed for a component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name]);
}
