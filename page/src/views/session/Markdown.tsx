// The two markdown renderings of transcript text. Raw HTML stays visible as
// text, and link and image addresses keep only the safe schemes (anything
// else becomes empty); clicks on links are handled by the page's link rule.

import { memo, type ReactNode } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { stripTerminalCodes } from "../../format/terminal";
import { CodeBlock, languageOf } from "./highlight";
import { PlainText } from "./PlainText";
import { prettifyJsonLines } from "./pretty";

/**
 * Longer texts are shown as plain text: the markdown parser needs about a
 * second for 100 KB, and a message of megabytes would hold the page.
 */
export const MAX_MARKDOWN = 32 * 1024;

function TooLong({ text }: { text: string }) {
  return (
    <div className="markdown-plain">
      <PlainText text={text} />
    </div>
  );
}

/** Relative addresses and http, https, irc, ircs, mailto and xmpp stay; any other becomes "". */
export function safeUrl(url: string): string {
  return defaultUrlTransform(url);
}

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

function textOf(node: HastNode): string {
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(textOf).join("");
}

// An emptied address is left out: the image loads nothing, and the link is
// no link at all (an empty href would lead back to the page itself).
const img: Components["img"] = ({ src, alt, title }) => <img src={src || undefined} alt={alt} title={title} />;
const a: Components["a"] = ({ href, title, children }) => (
  <a href={href || undefined} title={title}>
    {children}
  </a>
);

const plainComponents: Components = { a, img };

const highlightingComponents: Components = {
  a,
  img,
  pre({ node, children }) {
    const code = (node as HastNode | undefined)?.children?.find((child) => child.type === "element");
    const language = code && code.tagName === "code" ? languageOf(code.properties?.className) : "";
    if (!code || language === "") return <pre>{children}</pre>;
    return <CodeBlock code={textOf(code).replace(/\n$/, "")} language={language} />;
  },
};

const GFM = [remarkGfm];

/** Message content: JSON lines pretty-printed, GitHub-flavoured markdown, highlighted fences. */
export const MarkdownText = memo(function MarkdownText({ text: written }: { text: string }): ReactNode {
  const text = stripTerminalCodes(written);
  if (text.length > MAX_MARKDOWN) return <TooLong text={text} />;
  return (
    <ReactMarkdown remarkPlugins={GFM} urlTransform={safeUrl} components={highlightingComponents}>
      {prettifyJsonLines(text)}
    </ReactMarkdown>
  );
});

/** The plainer form for "Output" items: CommonMark only, as written. */
export const PlainMarkdown = memo(function PlainMarkdown({ text: written }: { text: string }): ReactNode {
  const text = stripTerminalCodes(written);
  if (text.length > MAX_MARKDOWN) return <TooLong text={text} />;
  return (
    <ReactMarkdown urlTransform={safeUrl} components={plainComponents}>
      {text}
    </ReactMarkdown>
  );
});
