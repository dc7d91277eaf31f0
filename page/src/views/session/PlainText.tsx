// Transcript text shown as it is, without terminal escape sequences. A long text is cut into blocks that the
// browser lays out only when they come into view, so a message of many
// megabytes opens as quickly as a short one.

import { memo } from "react";
import { stripTerminalCodes } from "../../format/terminal";

/** Texts up to this length are one text node. */
export const CHUNK = 32 * 1024;

/** The text cut into pieces of about CHUNK characters, at a line feed when there is one nearby. */
export function chunksOf(text: string): string[] {
  if (text.length <= CHUNK) return [text];
  const chunks: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(text.length, start + CHUNK);
    if (end < text.length) {
      // Look for a line feed only in the second half of this piece: a
      // search back through the whole text would make a long line quadratic.
      const from = start + CHUNK / 2;
      const feed = text.slice(from, end).lastIndexOf("\n");
      if (feed >= 0) end = from + feed + 1;
      // Never split a surrogate pair.
      else if (/[\ud800-\udbff]/.test(text[end - 1])) end += 1;
    }
    chunks.push(text.slice(start, end));
    start = end;
  }
  return chunks;
}

export const PlainText = memo(function PlainText({ text: written }: { text: string }) {
  const text = stripTerminalCodes(written);
  if (text.length <= CHUNK) return <>{text}</>;
  return (
    <>
      {chunksOf(text).map((chunk, i) => (
        <span key={i} className="plain-text__chunk">
          {chunk}
        </span>
      ))}
    </>
  );
});
