// The two values the page keeps across reloads: the zoom factor (local
// storage) and the session to reopen after the page reloads itself
// (session storage).

export const FONT_SCALE_KEY = "skrivo.fontScale";
export const PENDING_RESTORE_KEY = "skrivo.pendingRestore";

export const ZOOM_MIN = 0.8;
export const ZOOM_MAX = 2;
/** The steps the settings dialog offers. */
export const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function clampZoom(factor: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, factor));
}

/**
 * The zoom factor stored as text: the decimal number at its beginning
 * (leading white space skipped, the rest ignored), clamped; 1 when the key
 * is missing or holds no finite number.
 */
export function parseFontScale(text: string | null): number {
  if (text === null) return 1;
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? clampZoom(value) : 1;
}

export function readFontScale(storage: KeyValueStorage | null): number {
  try {
    return parseFontScale(storage?.getItem(FONT_SCALE_KEY) ?? null);
  } catch {
    return 1;
  }
}

export function writeFontScale(storage: KeyValueStorage | null, factor: number): void {
  try {
    storage?.setItem(FONT_SCALE_KEY, String(factor));
  } catch {
    // A full or disabled storage only loses the zoom across reloads.
  }
}

/** Reads and removes the session to reopen; null when absent or malformed. */
export function takePendingRestore(storage: KeyValueStorage | null): string | null {
  let text: string | null = null;
  try {
    text = storage?.getItem(PENDING_RESTORE_KEY) ?? null;
    storage?.removeItem(PENDING_RESTORE_KEY);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (value !== null && typeof value === "object" && !Array.isArray(value)) {
      const path = (value as { sessionPath?: unknown }).sessionPath;
      if (typeof path === "string") return path;
    }
  } catch {
    // Not JSON: dropped.
  }
  return null;
}

export function writePendingRestore(storage: KeyValueStorage, sessionPath: string): void {
  storage.setItem(PENDING_RESTORE_KEY, JSON.stringify({ sessionPath }));
}
