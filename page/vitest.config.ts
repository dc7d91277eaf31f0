import { defineConfig } from "vitest/config";

// Logic tests run in Node; everything that touches the DOM is covered by the
// browser tests in tests/browser. Local time is pinned so that time formats
// are the same on every machine.
process.env.TZ = "UTC";

export default defineConfig({
  test: {
    environment: "node",
    // These tests check results, not speed; a loaded machine (ctest runs
    // them beside the C++ suites) can take several seconds for the large
    // inputs, so a slow run is not a failure.
    testTimeout: 30000,
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
  },
});
