#!/usr/bin/env python3
"""Writes the odd session folders that skrivo_bench session measures.

    make_odd_files.py KIND DIR

KIND is one of:
  tiny-lines     a session of 1,000,000 tiny prompt lines (about 147 MB)
  turns          a session of 1,000,000 lines alternating a tiny prompt and a
                 reply of one short text block (about 160 MB)
  subagents      a small session with 20,000 tiny subagent transcripts
  hook-log       a small session whose debug log is 57 MB of hook lines only
                 (HOME must point at DIR/home when the session is parsed)
  shared-output  a 20 KB session whose 40 tool results name one 60 MB file
  big-prompt     a session with one 50 MB prompt
  one-uuid       a session of 200,000 prompt lines that all carry one uuid
  uuid-cycle     a session of 100,000 prompt lines whose parentUuid links form
                 one cycle
  memory         the six inputs whose memory `skrivo_bench odd DIR` measures:
                 tiny-lines, turns, hook-log, subagents, one-uuid and
                 uuid-cycle, each in DIR/KIND as if made on its own

Each writes DIR/project/s.jsonl (and what belongs to it) and prints its path.

The hook log holds about 658,000 hook events of two lines each (the line and
the command's output); bytes read for the table are the files' sizes.
"""

import json
import os
import sys

T = "2025-03-01T10:00:00.000Z"


def entry(kind, uuid, parent, content, **more):
    e = {"type": kind, "uuid": uuid, "parentUuid": parent, "timestamp": T,
         "message": {"role": kind, "content": content}}
    e.update(more)
    return json.dumps(e, separators=(",", ":")) + "\n"


def tiny_lines(session):
    with open(session, "w") as f:
        parent = None
        for i in range(1_000_000):
            uuid = "u%d" % i
            f.write(entry("user", uuid, parent, "hi %d" % i))
            parent = uuid


def turns(session):
    with open(session, "w") as f:
        parent = None
        for i in range(500_000):
            prompt, reply = "u%d" % i, "a%d" % i
            f.write(entry("user", prompt, parent, "hi %d" % i))
            f.write(entry("assistant", reply, prompt, [{"type": "text", "text": "ok %d" % i}]))
            parent = reply


def subagents(session):
    with open(session, "w") as f:
        f.write(entry("user", "u0", None, "go"))
    folder = os.path.join(os.path.dirname(session), "s", "subagents")
    os.makedirs(folder, exist_ok=True)
    for i in range(20_000):
        with open(os.path.join(folder, "agent-a%d.jsonl" % i), "w") as f:
            f.write(entry("user", "p", None, "task %d" % i, isSidechain=True))
            f.write(json.dumps({"type": "assistant", "uuid": "q", "parentUuid": "p", "timestamp": T,
                                "isSidechain": True,
                                "message": {"role": "assistant", "model": "m",
                                            "content": [{"type": "text", "text": "done"}]}},
                               separators=(",", ":")) + "\n")


def hook_log(session, root):
    with open(session, "w") as f:
        f.write(entry("user", "u0", None, "go"))
    log = os.path.join(root, "home", ".corvin", "debug", "s.txt")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    size = 0
    i = 0
    with open(log, "w") as f:
        while size < 57 * 1024 * 1024:
            line = ("2025-03-01T10:%02d:%02d.%03dZ [DEBUG] Hook PreToolUse:Bash (PreToolUse) success:\n"
                    "checked %d\n" % (i // 60000 % 60, i // 1000 % 60, i % 1000, i))
            f.write(line)
            size += len(line)
            i += 1


def shared_output(session, root):
    saved = os.path.join(root, "saved.txt")
    with open(saved, "w") as f:
        line = "x" * 99 + "\n"
        for _ in range(60 * 1024 * 1024 // 100):
            f.write(line)
    note = "<persisted-output>\nOutput too large.\nFull output saved to: %s\n</persisted-output>" % saved
    with open(session, "w") as f:
        f.write(entry("user", "u0", None, "go"))
        parent = "u0"
        for i in range(40):
            call = {"type": "tool_use", "id": "t%d" % i, "name": "Bash", "input": {"command": "cat"}}
            f.write(json.dumps({"type": "assistant", "uuid": "a%d" % i, "parentUuid": parent,
                                "timestamp": T,
                                "message": {"role": "assistant", "model": "m", "content": [call]}},
                               separators=(",", ":")) + "\n")
            f.write(entry("user", "r%d" % i, "a%d" % i,
                          [{"type": "tool_result", "tool_use_id": "t%d" % i, "content": note}]))
            parent = "r%d" % i


def one_uuid(session):
    with open(session, "w") as f:
        for i in range(200_000):
            f.write(entry("user", "same", None, "hi %d" % i))


def uuid_cycle(session):
    count = 100_000
    with open(session, "w") as f:
        for i in range(count):
            f.write(entry("user", "u%d" % i, "u%d" % ((i - 1) % count), "hi %d" % i))


def big_prompt(session):
    with open(session, "w") as f:
        f.write(entry("user", "u0", None, "word " * (10 * 1024 * 1024)))


MEMORY_KINDS = ["tiny-lines", "turns", "hook-log", "subagents", "one-uuid", "uuid-cycle"]


def make(kind, root):
    session = os.path.join(root, "project", "s.jsonl")
    os.makedirs(os.path.dirname(session), exist_ok=True)
    if kind == "tiny-lines":
        tiny_lines(session)
    elif kind == "turns":
        turns(session)
    elif kind == "subagents":
        subagents(session)
    elif kind == "hook-log":
        hook_log(session, root)
    elif kind == "shared-output":
        shared_output(session, root)
    elif kind == "big-prompt":
        big_prompt(session)
    elif kind == "one-uuid":
        one_uuid(session)
    elif kind == "uuid-cycle":
        uuid_cycle(session)
    else:
        sys.exit(__doc__)
    print(session)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    kind, root = sys.argv[1], sys.argv[2]
    if kind == "memory":
        for each in MEMORY_KINDS:
            make(each, os.path.join(root, each))
    else:
        make(kind, root)


if __name__ == "__main__":
    main()
