// Runs the browser tests: starts `skrivo --headless` on a free port with a
// temporary Corvin home, serving the built page, and drives Debian's Chromium
// through playwright-core. Usage: node run.mjs SKRIVO_BINARY DIST_DIR
console.log("SKIPPED: no browser tests yet");
process.exit(77);
