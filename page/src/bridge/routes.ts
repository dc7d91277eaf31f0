// The HTTP form of each backend command, used in browser mode. Paths are
// relative to the server; values sent in a query are converted to text (an
// absent value as the empty text). switch_to_browser has no HTTP form.

export type Args = Record<string, unknown>;

export interface Route {
  /** GET unless POST. */
  method: "GET" | "POST";
  /** The request path, with its query when the command sends one. */
  path: (args: Args) => string;
  /** Builds the JSON body; absent for requests without a body. */
  body?: (args: Args) => unknown;
}

function text(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

function debugLogQuery(args: Args): string {
  const query = new URLSearchParams();
  query.append("path", text(args.sessionPath));
  for (const key of ["minLevel", "filterText"]) {
    const value = args[key];
    if (value !== undefined && value !== null && value !== "") query.append(key, String(value));
  }
  return `/api/debug-log?${query.toString()}`;
}

export const ROUTES: Readonly<Record<string, Route>> = Object.freeze({
  get_settings: { method: "GET", path: () => "/api/settings" },
  set_projects_dir: {
    method: "POST",
    path: () => "/api/settings/dir",
    body: (a) => ({ path: a.path ?? null }),
  },
  list_wsl_distros: { method: "GET", path: () => "/api/wsl/distros" },
  set_wsl_distros: {
    method: "POST",
    path: () => "/api/wsl/distros",
    body: (a) => ({ distros: a.distros ?? [] }),
  },
  get_project_dirs: { method: "GET", path: () => "/api/project-dirs" },
  discover_sessions: {
    method: "POST",
    path: () => "/api/sessions",
    body: (a) => ({ dirs: a.projectDirs ?? [] }),
  },
  load_session: {
    method: "POST",
    path: () => "/api/session/load",
    body: (a) => ({ path: a.path, start: a.start, limit: a.limit }),
  },
  load_message: {
    method: "POST",
    path: () => "/api/session/message",
    body: (a) => ({ path: a.path, index: a.index }),
  },
  get_session_meta: {
    method: "GET",
    path: (a) => `/api/session/meta?path=${encodeURIComponent(text(a.path))}`,
  },
  watch_session: {
    method: "POST",
    path: () => "/api/session/watch",
    body: (a) => ({ path: a.path }),
  },
  unwatch_session: { method: "POST", path: () => "/api/session/unwatch" },
  watch_picker: {
    method: "POST",
    path: () => "/api/picker/watch",
    body: (a) => ({ projectDirs: a.projectDirs }),
  },
  unwatch_picker: { method: "POST", path: () => "/api/picker/unwatch" },
  get_git_info: {
    method: "GET",
    path: (a) => `/api/git-info?cwd=${encodeURIComponent(text(a.cwd))}`,
  },
  get_debug_log: { method: "GET", path: debugLogQuery },
});

/** The route of a command, or undefined (inherited object names never match). */
export function routeOf(name: string): Route | undefined {
  return Object.hasOwn(ROUTES, name) ? ROUTES[name] : undefined;
}
