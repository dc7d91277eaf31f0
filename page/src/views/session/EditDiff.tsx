// The input of an Edit tool call as a diff of the replaced text against the
// written one.

import { memo, useMemo } from "react";
import { stripTerminalCodes } from "../../format/terminal";
import { diffRows, type EditInput, type LineKind } from "./diff";
import { PlainText } from "./PlainText";

const MARKERS: Record<LineKind, string> = { context: " ", removed: "-", added: "+" };

export const EditDiff = memo(function EditDiff({ input }: { input: EditInput }) {
  const rows = useMemo(() => diffRows(input.oldLines, input.newLines), [input]);
  return (
    <div className="detail-item__diff">
      <div className="detail-item__diff-header">
        {input.filePath}
        {input.replaceAll ? <span className="detail-item__diff-badge">replace all</span> : null}
      </div>
      <pre className="detail-item__diff-body">
        {rows.map((row, i) => (
          <div key={i} className={`detail-item__diff-line detail-item__diff-line--${row.kind}`}>
            <span className="detail-item__diff-marker">{MARKERS[row.kind]}</span>
            {row.segments.map((segment, k) =>
              segment.changed ? (
                <span key={k} className="detail-item__diff-word">
                  {stripTerminalCodes(segment.text)}
                </span>
              ) : (
                <PlainText key={k} text={segment.text} />
              ),
            )}
          </div>
        ))}
      </pre>
    </div>
  );
});
