// The contract between the page and the desktop shell. The shell injects one
// object, `window.__SKRIVO_IPC__`, into the embedded page only (never into a
// page served over HTTP). Its presence when the script loads selects shell
// mode for the page's whole life; without it the page talks HTTP.

/** An event as handed to listeners: `payload` is the event's JSON value. */
export interface BridgeEvent<T = unknown> {
  payload: T;
}

export interface ShellIpc {
  /**
   * Runs the shell command `name` with the argument object (camelCase keys).
   * Resolves with the command's JSON value (null when it returns nothing);
   * rejects with the command's plain error string.
   */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * Subscribes to the shell events named `name` ("session-update",
   * "picker-refresh"). Returns the function that ends the subscription, or a
   * promise of it.
   */
  listen(
    name: string,
    handler: (event: BridgeEvent) => void,
  ): (() => void) | Promise<() => void>;
  /** Opens an http(s) address in the system's default handler. */
  openUrl(url: string): Promise<void> | void;
}

declare global {
  interface Window {
    __SKRIVO_IPC__?: ShellIpc;
  }
}
