// What the stores need of the bridge, so tests can hand them a fake.

export interface Caller {
  callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
}

/** Where failed calls are reported: one console error line, a fixed text and the error. */
export type Logger = (text: string, error: unknown) => void;

export const consoleLogger: Logger = (text, error) => console.error(text, error);
