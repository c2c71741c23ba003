#!/usr/bin/env python3
"""A stand-in controller for the demo sandbox: answers Halyard's check-in with a few monitors and
accepts monitor bootstrap calls. Listens on 127.0.0.1; prints its port on the first line."""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWER = {
    "agent": {"id": 7, "isEnabled": True, "privateIpAddress": "10.0.0.7"},
    "collector": {"id": 3, "asn": 64500, "peeringIpV4": "192.0.2.1", "peeringIpV6": "2001:db8::1",
                  "isEnabled": True},
    "monitors": [
        {"id": 11, "asn": 64511, "ipAddress": "192.0.2.11", "password": "demo-secret", "isEnabled": True,
         "lifecycleStage": "ENABLED"},
        {"id": 12, "asn": 64512, "ipAddress": "2001:db8::12", "isEnabled": True, "lifecycleStage": "INITIALIZING"},
        {"id": 13, "asn": 64513, "ipAddress": "192.0.2.13", "isEnabled": False, "lifecycleStage": "DISABLED"},
    ],
}


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path == "/control/bgp/check-in":
            reply = json.dumps(ANSWER).encode()
            sys.stderr.write("controller: check-in %s\n" % body)
        elif self.path.startswith("/control/bgp/monitors/") and self.path.endswith("/bootstrap"):
            reply = b""
            sys.stderr.write("controller: bootstrap %s\n" % self.path)
        else:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
