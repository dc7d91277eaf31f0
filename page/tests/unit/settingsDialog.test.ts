import { expect, it } from "vitest";
import { listedDistros } from "../../src/views/settings/SettingsDialog";

it("lists detected distributions first, then saved ones no longer detected, in saved order", () => {
  expect(listedDistros(["Ubuntu", "Debian"], new Set(["Gone", "Debian", "Old"]))).toEqual(["Ubuntu", "Debian", "Gone", "Old"]);
  expect(listedDistros([], new Set())).toEqual([]);
});
