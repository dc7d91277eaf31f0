import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { MarkdownText, PlainMarkdown, safeUrl } from "../../../src/views/session/Markdown";
import { highlighted, MAX_HIGHLIGHT } from "../../../src/views/session/highlight";

const FENCE = "```";

describe("safeUrl", () => {
  const cases: [string, string][] = [
    ["https://example.com/a", "https://example.com/a"],
    ["HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["xmpp:a@b.c", "xmpp:a@b.c"],
    ["ircs://irc.example.net", "ircs://irc.example.net"],
    ["docs/readme.md", "docs/readme.md"],
    ["../up?x=a:b", "../up?x=a:b"],
    ["#anchor", "#anchor"],
    ["javascript:alert(1)", ""],
    ["JavaScript:alert(1)", ""],
    ["data:text/html,<b>x</b>", ""],
    ["vbscript:x", ""],
    ["file:///etc/passwd", ""],
  ];
  for (const [url, want] of cases) it(url, () => expect(safeUrl(url)).toBe(want));
});

describe("markdown rendering", () => {
  const both = [
    ["MarkdownText", (text: string) => renderToStaticMarkup(<MarkdownText text={text} />)],
    ["PlainMarkdown", (text: string) => renderToStaticMarkup(<PlainMarkdown text={text} />)],
  ] as const;

  for (const [name, render] of both) {
    it(`${name} keeps raw HTML as text`, () => {
      const html = render('before <img src=x onerror="alert(1)"> and <script>alert(2)</script>\n\n<div>block</div>');
      expect(html).not.toMatch(/<img|<script|<div>block/);
      expect(html).toContain("&lt;img src=x onerror=");
      expect(html).toContain("&lt;script&gt;");
    });

    it(`${name} empties unsafe link and image addresses`, () => {
      const html = render("[click](javascript:alert(1)) ![pic](data:image/png;base64,AAAA) [ok](https://example.com)");
      expect(html).toContain("<a>click</a>");
      expect(html).toMatch(/<img (?![^>]*src="[^"])/);
      expect(html).toContain('href="https://example.com"');
      expect(html).not.toMatch(/javascript:|data:/);
    });
  }

  it("turns a JSON line into a highlighted json block built of elements", () => {
    const html = renderToStaticMarkup(<MarkdownText text={'Result: {"status": "ok", "count": 12}'} />);
    expect(html).toContain("<p>Result:</p>");
    expect(html).toMatch(/<div class="code-block hljs language-json"><code class="language-json">/);
    expect(html).toContain('<span class="hljs-attr">&quot;status&quot;</span>');
  });

  it("highlights a fence with a language in a div and leaves other code plain", () => {
    const html = renderToStaticMarkup(
      <MarkdownText text={`${FENCE}python\ndef f():\n    return 1\n${FENCE}\n\n${FENCE}\nplain\n${FENCE}\n\nuse \`x\``} />,
    );
    expect(html).toContain('<div class="code-block hljs language-python">');
    expect(html).toContain('<span class="hljs-keyword">def</span>');
    expect(html).toContain("<pre><code>plain\n</code></pre>");
    expect(html).toContain("<code>x</code>");
    // The trailing line feed of highlighted code is dropped.
    expect(html).toMatch(/<span class="hljs-number">1<\/span><\/code><\/div>/);
  });

  it("shows an unknown language and very long code plain", () => {
    expect(renderToStaticMarkup(<MarkdownText text={`${FENCE}nolang\n<b>x</b>\n${FENCE}`} />)).toContain(
      '<code class="language-nolang">&lt;b&gt;x&lt;/b&gt;</code>',
    );
    const long = "x = 1\n".repeat(MAX_HIGHLIGHT / 6 + 10);
    expect(renderToStaticMarkup(<>{highlighted(long, "python")}</>)).toBe(long);
  });

  it("uses the GitHub extensions only in the full rendering", () => {
    const table = "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~";
    expect(renderToStaticMarkup(<MarkdownText text={table} />)).toMatch(/<table>[\s\S]*<del>gone<\/del>/);
    expect(renderToStaticMarkup(<PlainMarkdown text={table} />)).not.toMatch(/<table>|<del>/);
  });

  it("shows a huge text plain instead of parsing it", () => {
    const text = "[".repeat(100_000);
    const started = Date.now();
    const html = renderToStaticMarkup(<MarkdownText text={text} />);
    expect(html).toContain('class="markdown-plain"');
    expect(html).toContain('class="plain-text__chunk"');
    expect(Date.now() - started).toBeLessThan(60_000);
  });
});
