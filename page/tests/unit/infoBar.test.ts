import { expect, it } from "vitest";
import { sessionIdOf } from "../../src/views/layout/InfoBar";

it.each([
  ["C:\\Users\\u\\.corvin\\projects\\C--Users-u-app\\4a1e.jsonl", "4a1e"],
  ["/home/u/.corvin/projects/-home-u-app/4a1e.jsonl", "4a1e"],
  ["/p/a.jsonl.jsonl", "a.jsonl"],
  ["/p/plain", "plain"],
  ["", ""],
])("the session id of %s is %s", (path, id) => {
  expect(sessionIdOf(path)).toBe(id);
});
