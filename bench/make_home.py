#!/usr/bin/env python3
"""Writes a projects folder full of session transcripts for skrivo_bench.

    make_home.py OUT [--files 10000] [--projects 100] [--templates 40] [--seed 1]

OUT gets --projects project folders holding --files session files between
them. The files are copies of --templates transcripts of different sizes
written by make_transcript.py (one in ten with a subagent transcript, copied
along with its subagents folder), with last-write times spread over 30 days.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))


def make_template(folder, i, rng_seed):
    rng = random.Random(rng_seed)
    path = os.path.join(folder, "t%03d.jsonl" % i)
    mb = rng.choice([0.002, 0.005, 0.01, 0.02, 0.04])
    args = [sys.executable, os.path.join(HERE, "make_transcript.py"), path, "--mb", str(mb),
            "--seed", str(rng_seed)]
    if i % 10 == 0:
        args += ["--subagents", "1"]
    subprocess.run(args, check=True)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--projects", type=int, default=100)
    ap.add_argument("--templates", type=int, default=40)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    now = time.time()
    with tempfile.TemporaryDirectory() as tmp:
        with ThreadPoolExecutor(max_workers=4) as pool:
            templates = list(pool.map(lambda i: make_template(tmp, i, args.seed * 1000 + i),
                                      range(args.templates)))
        total = 0
        for n in range(args.files):
            project = os.path.join(args.out, "-home-dev-project-%03d" % (n % args.projects))
            os.makedirs(project, exist_ok=True)
            template = templates[rng.randrange(len(templates))]
            stem = str(uuid.UUID(int=rng.getrandbits(128)))
            target = os.path.join(project, stem + ".jsonl")
            shutil.copyfile(template, target)
            total += os.path.getsize(target)
            subagents = os.path.join(os.path.splitext(template)[0], "subagents")
            if os.path.isdir(subagents):
                shutil.copytree(subagents, os.path.join(project, stem, "subagents"))
            when = now - rng.uniform(0, 30 * 86400)
            os.utime(target, (when, when))
    print("files=%d bytes=%d" % (args.files, total))


if __name__ == "__main__":
    main()
