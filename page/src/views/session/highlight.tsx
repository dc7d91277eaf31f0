// Syntax highlighting of fenced code with a fixed set of languages. The
// highlighter's tree is turned into React elements, never into an HTML
// string, so code from a transcript cannot become markup.

import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { createLowlight } from "lowlight";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import shell from "highlight.js/lib/languages/shell";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import type { ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";

// Built on first use: registering the languages costs the page's start time.
let lowlight: ReturnType<typeof createLowlight> | null = null;

function highlighter(): ReturnType<typeof createLowlight> {
  lowlight ??= createLowlight({
    bash,
    c,
    cpp,
    css,
    diff,
    go,
    java,
    javascript,
    json,
    markdown,
    python,
    rust,
    shell,
    sql,
    typescript,
    xml,
    yaml,
  });
  return lowlight;
}

/** Code longer than this is shown plain: highlighting it would hold the page too long. */
export const MAX_HIGHLIGHT = 200 * 1024;

/** The language named by a code element's class ("language-" and word characters), or "". */
export function languageOf(className: unknown): string {
  const names = Array.isArray(className) ? className.join(" ") : typeof className === "string" ? className : "";
  const match = /(?:^|\s)language-(\w+)/.exec(names);
  return match ? match[1] : "";
}

/** The code as highlighted elements, or as its plain text when it cannot or should not be highlighted. */
export function highlighted(code: string, language: string): ReactNode {
  if (code.length > MAX_HIGHLIGHT || !highlighter().registered(language)) return code;
  try {
    return toJsxRuntime(highlighter().highlight(language, code), { Fragment, jsx, jsxs });
  } catch {
    return code;
  }
}

/** A highlighted code block: a div in the dark code theme. */
export function CodeBlock({ code, language }: { code: string; language: string }) {
  return (
    <div className={`code-block hljs language-${language}`}>
      <code className={`language-${language}`}>{highlighted(code, language)}</code>
    </div>
  );
}
