#!/usr/bin/env python3
"""Writes a realistic session transcript for skrivo_bench.

    make_transcript.py OUT.jsonl [--mb 200] [--seed 1] [--subagents N]

The transcript is a long coding session in the agent's JSON Lines form: user
prompts, agent messages with text, thinking and tool calls, user entries that
carry tool results (outputs of a few KB to a few hundred KB, with non-ASCII
text, tabs, quotes, backslashes and some \\u escapes), progress entries from
hooks, system notices, summaries and bookkeeping lines that the reader skips.

With --subagents N, N subagent transcripts (and their metadata files) are
written to OUT's folder/<stem>/subagents/, each started by a Task call of the
main transcript whose result names the agent.
"""

import argparse
import json
import os
import random
import time
import uuid as uuidlib

WORDS = (
    "the file function return value error build test parser line entry session "
    "agent tool result output input config module header struct field read write "
    "check fails passes update commit branch main index cache token count list "
    "map string number object array null true false path folder user prompt "
    "message thinking summary progress hook event stop start time zone local"
).split()
NON_ASCII = ["é", "ü", "ß", "ø", "ñ", "Привет", "мир", "日本語", "中文", "한국어", "λ", "→", "✓", "…",
             "😀", "🚀", "∑", "€", "—", "ç"]
CODE_LINES = [
    'int main(int argc, char** argv) {',
    '  std::string path = "C:\\\\Users\\\\dev\\\\project";',
    '  if (value == nullptr) return Error{"no value"};',
    '\tfor (auto& x : items) { total += x.size(); }',
    '  // TODO: handle the "quoted" case',
    'def parse(line):  # returns a dict',
    '    return json.loads(line)',
    'SELECT id, name FROM users WHERE name LIKE \'%é%\';',
    'const re = /^\\s*(\\d+)\\s*$/;',
    '}',
    '',
]


class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.session = str(uuidlib.UUID(int=self.rng.getrandbits(128)))
        self.parent = None
        self.clock = 1735689600.0  # 2025-01-01

    def uuid(self):
        return str(uuidlib.UUID(int=self.rng.getrandbits(128)))

    def words(self, n):
        rng = self.rng
        out = []
        for _ in range(n):
            out.append(rng.choice(NON_ASCII) if rng.random() < 0.03 else rng.choice(WORDS))
        return " ".join(out)

    def output_text(self, size):
        """Tool output of about `size` bytes: log lines, code, paths."""
        rng = self.rng
        lines = []
        total = 0
        while total < size:
            r = rng.random()
            if r < 0.45:
                line = rng.choice(CODE_LINES)
            elif r < 0.8:
                line = "%5d\t%s" % (len(lines) + 1, self.words(rng.randint(3, 14)))
            else:
                line = "/home/dev/project/src/%s/%s.cpp:%d: %s" % (
                    rng.choice(WORDS), rng.choice(WORDS), rng.randint(1, 999), self.words(6))
            lines.append(line)
            total += len(line) + 1
        return "\n".join(lines)

    def timestamp(self):
        self.clock += self.rng.uniform(0.2, 30.0)
        whole = int(self.clock)
        ms = int((self.clock - whole) * 1000)
        return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + ".%03dZ" % ms

    def base(self, kind, cwd="/home/dev/project"):
        u = self.uuid()
        entry = {
            "parentUuid": self.parent,
            "isSidechain": False,
            "userType": "external",
            "cwd": cwd,
            "sessionId": self.session,
            "version": "1.0.42",
            "gitBranch": "main",
            "type": kind,
            "uuid": u,
            "timestamp": self.timestamp(),
        }
        self.parent = u
        return entry

    def user_prompt(self):
        e = self.base("user")
        e["message"] = {"role": "user", "content": self.words(self.rng.randint(5, 80))}
        e["permissionMode"] = "default"
        return e

    def assistant(self, tool_name=None, tool_id=None, tool_input=None):
        rng = self.rng
        e = self.base("assistant")
        content = []
        if rng.random() < 0.5:
            content.append({"type": "thinking", "thinking": self.words(rng.randint(20, 400)),
                            "signature": "%064x" % rng.getrandbits(256)})
        content.append({"type": "text", "text": self.words(rng.randint(5, 200))})
        if tool_name:
            content.append({"type": "tool_use", "id": tool_id, "name": tool_name, "input": tool_input})
        e["message"] = {
            "id": "msg_%024x" % rng.getrandbits(96),
            "type": "message",
            "role": "assistant",
            "model": "corvin-large-3",
            "content": content,
            "stop_reason": "tool_use" if tool_name else "end_turn",
            "stop_sequence": None,
            "usage": {
                "input_tokens": rng.randint(1, 50),
                "cache_creation_input_tokens": rng.randint(0, 5000),
                "cache_read_input_tokens": rng.randint(0, 200000),
                "cache_creation": {"ephemeral_5m_input_tokens": rng.randint(0, 5000),
                                   "ephemeral_1h_input_tokens": 0},
                "output_tokens": rng.randint(1, 4000),
                "service_tier": "standard",
            },
        }
        e["requestId"] = "req_%024x" % rng.getrandbits(96)
        return e

    def tool_result(self, tool_id, text, tool_use_result):
        e = self.base("user")
        e["message"] = {"role": "user", "content": [
            {"tool_use_id": tool_id, "type": "tool_result", "content": text, "is_error": False}]}
        e["toolUseResult"] = tool_use_result
        e["sourceToolUseID"] = tool_id
        return e

    def output_size(self):
        # Mostly a few KB, sometimes tens or hundreds of KB.
        r = self.rng.random()
        if r < 0.6:
            return self.rng.randint(500, 8000)
        if r < 0.9:
            return self.rng.randint(8000, 60000)
        return self.rng.randint(60000, 400000)

    def tool_exchange(self):
        rng = self.rng
        tool_id = "toolu_%024x" % rng.getrandbits(96)
        out = []
        if rng.random() < 0.5:
            cmd = "grep -rn '%s' src/ | head -%d" % (rng.choice(WORDS), rng.randint(10, 500))
            out.append(self.assistant("Bash", tool_id, {"command": cmd, "description": self.words(5)}))
            text = self.output_text(self.output_size())
            result = {"stdout": text, "stderr": "", "interrupted": False, "isImage": False}
        else:
            path = "/home/dev/project/src/%s.cpp" % rng.choice(WORDS)
            out.append(self.assistant("Read", tool_id, {"file_path": path}))
            text = self.output_text(self.output_size())
            result = {"type": "text", "file": {"filePath": path, "content": text,
                                               "numLines": text.count("\n") + 1, "startLine": 1,
                                               "totalLines": text.count("\n") + 1}}
        out.append(self.progress(tool_id))
        out.append(self.tool_result(tool_id, text, result))
        return out

    def progress(self, tool_id):
        e = self.base("progress")
        e["data"] = {"type": "hook_progress", "hookEvent": "PostToolUse",
                     "hookName": "PostToolUse:Bash", "command": "~/.corvin/hooks/lint.sh"}
        e["parentToolUseID"] = tool_id
        e["toolUseID"] = tool_id
        return e

    def system(self):
        e = self.base("system")
        e["subtype"] = "informational"
        e["content"] = "Hook \"Stop\" ran in %d ms" % self.rng.randint(1, 900)
        e["isMeta"] = False
        e["level"] = "info"
        return e

    def summary(self):
        return {"type": "summary", "summary": self.words(8), "leafUuid": self.parent or self.uuid()}

    def snapshot(self):
        # A bookkeeping line without uuid: read and then not accepted.
        return {"type": "file-history-snapshot", "messageId": self.uuid(),
                "snapshot": {"trackedFileBackups": {}, "timestamp": self.timestamp()},
                "isSnapshotUpdate": False}

    def task_call(self, agent_id, prompt):
        tool_id = "toolu_%024x" % self.rng.getrandbits(96)
        call = self.assistant("Task", tool_id, {"description": self.words(4), "prompt": prompt,
                                                "subagent_type": "general-purpose"})
        result = self.tool_result(tool_id, "Done: " + self.words(30),
                                  {"status": "completed", "agentId": agent_id,
                                   "prompt": prompt, "totalTokens": self.rng.randint(1000, 90000)})
        return [call, result]


def dump(entry, rng):
    # Most lines are written with raw UTF-8; some with every non-ASCII
    # character escaped, as other writers do (emoji then become surrogate pairs).
    return json.dumps(entry, ensure_ascii=rng.random() < 0.1, separators=(",", ":"))


def write_subagent(path, seed, prompt, target_bytes):
    g = Gen(seed)
    lines = []
    e = g.base("user")
    e["message"] = {"role": "user", "content": prompt}
    lines.append(e)
    size = 0
    while size < target_bytes:
        batch = g.tool_exchange() if g.rng.random() < 0.6 else [g.assistant()]
        for entry in batch:
            entry["agentId"] = os.path.basename(path)[6:-6]
            lines.append(entry)
            size += 400
            if "toolUseResult" in entry:
                size += len(entry["message"]["content"][0]["content"]) * 2
    with open(path, "w", encoding="utf-8") as f:
        for entry in lines:
            f.write(dump(entry, g.rng) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--mb", type=float, default=200.0, help="size of the main transcript in MB")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--subagents", type=int, default=0, help="number of subagent transcripts")
    args = ap.parse_args()

    g = Gen(args.seed)
    target = int(args.mb * 1024 * 1024)
    pending_agents = []
    if args.subagents:
        folder = os.path.join(os.path.dirname(os.path.abspath(args.out)),
                              os.path.splitext(os.path.basename(args.out))[0], "subagents")
        os.makedirs(folder, exist_ok=True)
        for i in range(args.subagents):
            agent_id = "%016x" % g.rng.getrandbits(64)
            prompt = "Investigate " + g.words(12)
            write_subagent(os.path.join(folder, "agent-%s.jsonl" % agent_id), args.seed * 100000 + i,
                           prompt, g.rng.randint(5000, 300000))
            with open(os.path.join(folder, "agent-%s.meta.json" % agent_id), "w") as f:
                json.dump({"agentType": "general-purpose", "model": "corvin-large-3"}, f)
            pending_agents.append((agent_id, prompt))

    written = 0
    with open(args.out, "w", encoding="utf-8") as f:
        def emit(entry):
            nonlocal written
            line = dump(entry, g.rng) + "\n"
            f.write(line)
            written += len(line.encode("utf-8"))

        while written < target:
            emit(g.user_prompt())
            for _ in range(g.rng.randint(1, 8)):
                r = g.rng.random()
                if pending_agents and r < 0.15:
                    agent_id, prompt = pending_agents.pop()
                    for entry in g.task_call(agent_id, prompt):
                        emit(entry)
                elif r < 0.75:
                    for entry in g.tool_exchange():
                        emit(entry)
                elif r < 0.85:
                    emit(g.system())
                else:
                    emit(g.assistant())
            if g.rng.random() < 0.1:
                emit(g.snapshot())
            if g.rng.random() < 0.03:
                emit(g.summary())
        for agent_id, prompt in pending_agents:  # any agent not yet started
            for entry in g.task_call(agent_id, prompt):
                emit(entry)


if __name__ == "__main__":
    main()
