// The document-wide link rule: the page never navigates away from itself.
// A clicked link is resolved against the page; same-page fragments keep
// their default, http(s) addresses open outside the page, and every other
// link is cancelled.

export interface LinkClick {
  target: unknown;
  preventDefault(): void;
}

interface ClosestCapable {
  closest(selector: string): { getAttribute(name: string): string | null } | null;
}

export function handleLinkClick(
  event: LinkClick,
  baseUri: string,
  openExternalLink: (url: string) => void,
): void {
  const target = event.target as Partial<ClosestCapable> | null;
  if (!target || typeof target.closest !== "function") return;
  const anchor = target.closest("a[href]");
  if (!anchor) return;
  const href = anchor.getAttribute("href") ?? "";
  if (href.startsWith("#")) return;
  event.preventDefault();
  let url: URL;
  try {
    url = new URL(href, baseUri);
  } catch {
    return;
  }
  if (url.protocol === "http:" || url.protocol === "https:") openExternalLink(url.href);
}

/** Installs the rule on the document for left and middle clicks. */
export function installLinkHandler(doc: Document, openExternalLink: (url: string) => void): void {
  const listener = (event: MouseEvent) => handleLinkClick(event, doc.baseURI, openExternalLink);
  doc.addEventListener("click", listener);
  doc.addEventListener("auxclick", listener);
}
