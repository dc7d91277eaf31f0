// The body of an item of a message, by its kind: thinking text, an output
// in plain markdown, a tool call's input (an Edit as a diff) and result, a
// subagent's prompt and content, a hook event's details.

import { memo, useMemo, type ReactNode } from "react";
import type { DisplayItem } from "../../stores";
import { parseEditInput } from "./diff";
import { EditDiff } from "./EditDiff";
import { PlainMarkdown } from "./Markdown";
import { PlainText } from "./PlainText";
import { prettyForm } from "./pretty";

function Section({ title, kind, children }: { title: string; kind?: "input" | "output"; children: ReactNode }) {
  return (
    <div className={kind ? `detail-item__section detail-item__section--${kind}` : "detail-item__section"}>
      <div className="detail-item__section-title">{title}</div>
      {children}
    </div>
  );
}

function Code({ text }: { text: string }) {
  return (
    <pre className="detail-item__json">
      <code>
        <PlainText text={text} />
      </code>
    </pre>
  );
}

function ToolCallBody({ item }: { item: DisplayItem }) {
  const edit = useMemo(() => (item.tool_name === "Edit" ? parseEditInput(item.tool_input) : null), [item]);
  const prettyInput = useMemo(() => (edit || !item.tool_input ? "" : prettyForm(item.tool_input)), [edit, item]);
  const result = useMemo(() => {
    if (item.tool_result_json) return { code: true, text: item.tool_result_json };
    if (!item.tool_result) return null;
    const pretty = prettyForm(item.tool_result);
    return pretty !== item.tool_result ? { code: true, text: pretty } : { code: false, text: item.tool_result };
  }, [item]);
  return (
    <>
      {edit ? (
        <Section title="Input" kind="input">
          <EditDiff input={edit} />
        </Section>
      ) : item.tool_input ? (
        <Section title="Input" kind="input">
          <Code text={prettyInput} />
        </Section>
      ) : null}
      {result ? (
        <Section title="Output" kind="output">
          <div className={item.tool_error ? "detail-item__text detail-item__text--error" : "detail-item__text"}>
            {result.code ? <Code text={result.text} /> : <PlainText text={result.text} />}
          </div>
        </Section>
      ) : null}
    </>
  );
}

function SubagentBody({ item }: { item: DisplayItem }) {
  return (
    <>
      {item.agent_id ? (
        <Section title="Agent ID">
          <span className="detail-item__mono">{item.agent_id}</span>
        </Section>
      ) : null}
      {item.subagent_desc ? (
        <Section title="Description">
          <div className="detail-item__text">
            <PlainText text={item.subagent_desc} />
          </div>
        </Section>
      ) : null}
      {item.subagent_prompt ? (
        <Section title="Prompt">
          <div className="detail-item__text">
            <PlainText text={item.subagent_prompt} />
          </div>
        </Section>
      ) : null}
      {item.text ? (
        <Section title="Content">
          <div className="detail-item__text">
            <PlainText text={item.text} />
          </div>
        </Section>
      ) : null}
    </>
  );
}

function HookBody({ item }: { item: DisplayItem }) {
  return (
    <>
      <Section title="Hook">
        <span className="detail-item__mono">
          {item.hook_event}: {item.hook_name}
        </span>
      </Section>
      {item.hook_command ? (
        <Section title="Command">
          <Code text={item.hook_command} />
        </Section>
      ) : null}
      {item.hook_metadata ? (
        <Section title="Metadata">
          <Code text={item.hook_metadata} />
        </Section>
      ) : null}
      {item.hook_source_agent_name ? (
        <Section title="Requesting Agent">
          {item.hook_source_agent_name}
          {item.hook_requesting_agent_uuid ? (
            <span className="detail-item__muted"> ({item.hook_requesting_agent_uuid})</span>
          ) : null}
        </Section>
      ) : null}
    </>
  );
}

function bodyOf(item: DisplayItem): ReactNode {
  switch (item.item_type) {
    case "Thinking":
      return (
        <div className="detail-item__text detail-item__text--thinking">
          {item.text ? <PlainText text={item.text} /> : "Thinking content is not recorded in session logs."}
        </div>
      );
    case "Output":
      return (
        <div className="detail-item__text detail-item__text--markdown">
          <PlainMarkdown text={item.text} />
        </div>
      );
    case "ToolCall":
      return <ToolCallBody item={item} />;
    case "Subagent":
      return <SubagentBody item={item} />;
    case "HookEvent":
      return <HookBody item={item} />;
    default:
      return (
        <div className="detail-item__text">
          <PlainText text={item.text} />
        </div>
      );
  }
}

export const ItemBody = memo(function ItemBody({ item }: { item: DisplayItem }) {
  return <div className="detail-item__body">{bodyOf(item)}</div>;
});
