#!/usr/bin/env python3
"""A stand-in for the MLX guard sidecar: accepts only the sidecar's command
line, records it next to the adapter directory (adapter.args), and serves
/health and /classify on the given loopback port. The file "mode" inside the
adapter directory chooses the behaviour: healthy (default) or exit. When the
adapter directory holds "classify_status" and "classify_body", /classify
answers with them; "classify_delay" holds seconds to wait first. The last
/classify body received is written to adapter.request."""
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

EXPECTED = ["--model", None, "--adapter", None, "--serve", "--host", "127.0.0.1", "--port", None,
            "--timeout", "8.0", "--model-version", "vorsel-guard-4b-mlx"]


def main():
    args = sys.argv[1:]
    if len(args) != len(EXPECTED):
        print("fake-mlx-sidecar: expected %d arguments, got %d" % (len(EXPECTED), len(args)), file=sys.stderr)
        return 2
    for want, got in zip(EXPECTED, args):
        if want is not None and want != got:
            print("fake-mlx-sidecar: unexpected argument %r" % got, file=sys.stderr)
            return 2
    adapter = args[3]
    with open(os.path.join(os.path.dirname(adapter), "adapter.args"), "w") as out:
        out.write("\n".join([sys.argv[0]] + args) + "\n")
    mode_path = os.path.join(adapter, "mode")
    mode = open(mode_path).read().strip() if os.path.exists(mode_path) else "healthy"
    if mode == "exit":
        print("loading adapter weights", file=sys.stderr)
        print("mlx: Metal device not found", file=sys.stderr)
        return 5

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def do_GET(self):
            status = 200 if self.path == "/health" else 404
            body = b'{"status":"ok"}' if status == 200 else b"not found"
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            received = self.rfile.read(length)
            with open(os.path.join(os.path.dirname(adapter), "adapter.request"), "wb") as out:
                out.write(received)
            delay_path = os.path.join(adapter, "classify_delay")
            if os.path.exists(delay_path):
                time.sleep(float(open(delay_path).read()))
            status_path = os.path.join(adapter, "classify_status")
            if self.path == "/classify" and os.path.exists(status_path):
                status = int(open(status_path).read())
                body = open(os.path.join(adapter, "classify_body"), "rb").read()
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            body = json.dumps({"threat": {"is_attack": False, "categories": [], "severity": "none"},
                               "sensitive_data": {"present": False, "types": []},
                               "advisory": {"recommendation": "ALLOW"},
                               "rationale": "benign"}).encode()
            self.send_response(200 if self.path == "/classify" else 404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    HTTPServer(("127.0.0.1", int(args[8])), Handler).serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
