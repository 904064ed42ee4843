#!/usr/bin/env python3
"""Prompt and generation speed of two llama.cpp server builds on one model,
in one run: each round starts one build, times a few completions, stops it,
then does the same with the other, the order alternating from round to
round, so that a drift of the machine's speed falls on both. The figures are
the server's own timings (tokens per second of the prompt's evaluation and
of the generation); the medians of each build and their ratio are printed.
Standard library only.

    llama_server_speed.py --baseline BIN --candidate BIN --model GGUF
        [--rounds N] [--requests N] [--threads N]

A model whose speed depends on the matrix code, from the tests' writer:

    tests/fakes/make_tiny_gguf.py model.gguf --embedding 384 --layers 6 --feed-forward 1024
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import time
import urllib.error
import urllib.request

PROMPT = ("The quick brown fox jumps over the lazy dog while the orchard keeper counts "
          "apples, pears and plums by the gate, and the river runs on past the mill. ") * 2


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, path, body=None, timeout=120):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as answer:
        return answer.status, answer.read()


def start(binary, model, threads, log):
    port = free_port()
    server = subprocess.Popen(
        [binary, "-m", model, "-ngl", "0", "-c", "1024", "-t", str(threads), "-tb", str(threads),
         "--host", "127.0.0.1", "--port", str(port), "--no-webui", "--parallel", "1"],
        stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise RuntimeError("%s exited with %s" % (binary, server.returncode))
        try:
            if request(port, "/health", timeout=1)[0] == 200:
                return server, port
        except (urllib.error.URLError, ConnectionError, OSError):
            pass
        time.sleep(0.05)
    server.kill()
    raise RuntimeError("%s did not become healthy" % binary)


def measure(binary, model, threads, requests, log):
    server, port = start(binary, model, threads, log)
    try:
        body = {"prompt": PROMPT, "n_predict": 64, "temperature": 0, "seed": 1, "cache_prompt": False}
        request(port, "/completion", body)  # warm-up
        figures = []
        for _ in range(requests):
            timings = json.loads(request(port, "/completion", body)[1])["timings"]
            figures.append((timings["prompt_per_second"], timings["predicted_per_second"]))
        return figures
    finally:
        server.terminate()
        server.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--candidate", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--requests", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--log", default=os.devnull)
    args = parser.parse_args()

    builds = {"baseline": args.baseline, "candidate": args.candidate}
    results = {name: [] for name in builds}
    with open(args.log, "ab") as log:
        for round_index in range(args.rounds):
            order = ["baseline", "candidate"] if round_index % 2 == 0 else ["candidate", "baseline"]
            for name in order:
                results[name] += measure(builds[name], args.model, args.threads, args.requests, log)

    print("%-10s %12s %12s  (tokens/s, median of %d)" % ("build", "prompt", "generation",
                                                         args.rounds * args.requests))
    medians = {}
    for name in builds:
        prompt = statistics.median(f[0] for f in results[name])
        generation = statistics.median(f[1] for f in results[name])
        medians[name] = (prompt, generation)
        print("%-10s %12.1f %12.1f" % (name, prompt, generation))
    print("%-10s %12.3f %12.3f  (candidate / baseline)" % (
        "ratio", medians["candidate"][0] / medians["baseline"][0],
        medians["candidate"][1] / medians["baseline"][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
