// Terminal escape sequences in transcript texts. Tool outputs (a build, `ls
// --color`), local command output and notices carry the codes a terminal
// reads as colours and cursor moves; shown as text they are noise, so the
// page leaves them out wherever it shows a text. The texts themselves stay as
// written (the API hands them out unchanged).

/**
 * One sequence: CSI (ESC "[", parameter bytes, intermediate bytes, one final
 * byte), OSC (ESC "]" up to BEL or ESC "\"), a character set choice (ESC "("
 * or ESC ")" and its charset character), or ESC and any one character.
 */
const TERMINAL_CODE = /\x1b(?:\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]|\][^\x07\x1b]*(?:\x07|\x1b\\)|[()][^]|[^])/gu;

/** The text without its terminal escape sequences; a lone ESC at its very end stays. */
export function stripTerminalCodes(text: string): string {
  if (!text.includes("\x1b")) return text;
  return text.replace(TERMINAL_CODE, "");
}
