import { describe, expect, it } from "vitest";
import { stripTerminalCodes } from "../../src/format/terminal";

const ESC = "\x1b";

describe("stripTerminalCodes", () => {
  it("leaves out each form of sequence and keeps the text around it", () => {
    const cases: [string, string][] = [
      ["plain text", "plain text"],
      [`Kept model as ${ESC}[1mDefault${ESC}[22m`, "Kept model as Default"],
      [`${ESC}[38;5;208mwarn${ESC}[0m`, "warn"],
      [`${ESC}(B${ESC}[m14`, "14"],
      [`${ESC})0line`, "line"],
      [`a${ESC}[2K${ESC}[1Gb`, "ab"],
      [`${ESC}[?25lhidden cursor${ESC}[?25h`, "hidden cursor"],
      [`x${ESC}[1 qy`, "xy"], // an intermediate byte before the final one
      [`${ESC}]0;window title\x07prompt`, "prompt"],
      [`${ESC}]8;;https://example.com${ESC}\\link${ESC}]8;;${ESC}\\`, "link"],
      [`${ESC}7saved${ESC}8`, "saved"],
      [`${ESC}=keypad${ESC}>`, "keypad"],
      [`a${ESC}[12;`, "a12;"], // an unfinished CSI loses only its ESC "["
      [`${ESC}]2;no end`, "2;no end"], // an unfinished OSC likewise
      [`end${ESC}`, `end${ESC}`],
      ["line one\nline two", "line one\nline two"],
      [`${ESC}[31mré${ESC}[0m😀`, "ré😀"],
    ];
    for (const [input, expected] of cases) {
      expect([input, stripTerminalCodes(input)]).toEqual([input, expected]);
    }
  });
});
