"""A fake controller on the loopback address of the collector namespace.

It answers the two calls Halyard makes under "/control/bgp": the check-in (POST "/check-in", a JSON
body of sessions, answered with the agent, the collector and the monitors) and the monitor bootstrap
(POST "/monitors/{id}/bootstrap", no body). Every request is recorded with its body, and every
request must carry the agent's Basic authorization.
"""

import base64
import copy
import json
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import proc

_BOOTSTRAP_PATH = re.compile(r"^/control/bgp/monitors/(-?\d+)/bootstrap$")


class FakeController:
    def __init__(self, agent_id, agent_token, collector_asn, peering_ipv4):
        self.agent_id = agent_id
        self.agent_token = agent_token
        self._lock = threading.Lock()
        self._agent = {"id": int(agent_id), "isEnabled": True}
        self._collector = {
            "id": 7001,
            "asn": collector_asn,
            "peeringIpV4": peering_ipv4,
            "peeringIpV6": "2001:db8:100::1",
            "isEnabled": True,
        }
        self._monitors = []
        self._requests = []
        self._server = None
        self._thread = None
        self.url = None

    # --- what the controller says -------------------------------------------------------------

    def set_monitors(self, monitors):
        """Replaces the monitor list: dicts with id, asn, ipAddress, isEnabled, password, lifecycleStage."""
        with self._lock:
            self._monitors = copy.deepcopy(monitors)

    def monitors(self):
        with self._lock:
            return copy.deepcopy(self._monitors)

    def set_collector_enabled(self, enabled):
        with self._lock:
            self._collector["isEnabled"] = enabled

    # --- what the controller received ---------------------------------------------------------

    def requests(self, kind=None, since=None):
        with self._lock:
            found = list(self._requests)
        return [
            r for r in found if (kind is None or r["kind"] == kind) and (since is None or r["time"] >= since)
        ]

    def check_ins(self, since=None):
        return self.requests("check-in", since)

    def bootstraps(self, since=None):
        return self.requests("bootstrap", since)

    def unauthorized(self):
        return [r for r in self.requests() if not r["authorized"]]

    # --- the server ---------------------------------------------------------------------------

    def start(self, ns):
        """Listens on 127.0.0.1, on a free port, inside the network namespace ns."""
        controller = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                controller._handle(self)

            def do_GET(self):
                controller._send(self, 405, {"title": "Method Not Allowed"})

        with proc.in_netns(ns):
            self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, name="fake-controller", daemon=True)
        self._thread.start()

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        if self._thread is not None:
            self._thread.join(timeout=5)
            self._thread = None

    def _expected_authorization(self):
        token = base64.b64encode(f"{self.agent_id}:{self.agent_token}".encode()).decode()
        return f"Basic {token}"

    def _handle(self, request):
        length = int(request.headers.get("Content-Length") or 0)
        raw = request.rfile.read(length) if length else b""
        authorized = request.headers.get("Authorization") == self._expected_authorization()
        record = {
            "time": time.time(),
            "path": request.path,
            "authorized": authorized,
            "headers": {k.lower(): v for k, v in request.headers.items() if k.lower() != "authorization"},
            "raw": raw.decode("utf-8", errors="replace"),
        }
        if request.path == "/control/bgp/check-in":
            record["kind"] = "check-in"
            try:
                record["body"] = json.loads(raw or b"null")
            except ValueError:
                record["body"] = None
        else:
            match = _BOOTSTRAP_PATH.match(request.path)
            record["kind"] = "bootstrap" if match else "other"
            record["monitorId"] = int(match.group(1)) if match else None
        with self._lock:
            self._requests.append(record)
        if not authorized:
            self._send(request, 401, {"title": "Unauthorized"})
        elif record["kind"] == "check-in":
            self._send(request, 200, self._check_in_answer(record.get("body")))
        elif record["kind"] == "bootstrap":
            self._bootstrap(record["monitorId"])
            self._send(request, 200, None)
        else:
            self._send(request, 404, {"title": "Not Found"})

    def _check_in_answer(self, body):
        sessions = (body or {}).get("bgpSessions") or []
        with self._lock:
            # A monitor being bootstrapped is enabled once its restarted session is reported up.
            for monitor in self._monitors:
                if monitor.get("lifecycleStage") == "BOOTSTRAPPING" and any(
                    s.get("ipAddress") == monitor.get("ipAddress")
                    and s.get("state") == "Established"
                    and s.get("since", 0) >= monitor.get("_bootstrappedAt", 0)
                    for s in sessions
                ):
                    monitor["lifecycleStage"] = "ENABLED"
            monitors = [{k: v for k, v in m.items() if not k.startswith("_")} for m in self._monitors]
            return {"agent": dict(self._agent), "collector": dict(self._collector), "monitors": monitors}

    def _bootstrap(self, monitor_id):
        with self._lock:
            for monitor in self._monitors:
                if monitor.get("id") == monitor_id and monitor.get("lifecycleStage") == "INITIALIZING":
                    monitor["lifecycleStage"] = "BOOTSTRAPPING"
                    monitor["_bootstrappedAt"] = int(time.time())

    @staticmethod
    def _send(request, status, document):
        payload = b"" if document is None else json.dumps(document).encode()
        request.send_response(status)
        if document is not None:
            request.send_header("Content-Type", "application/json")
        request.send_header("Content-Length", str(len(payload)))
        request.end_headers()
        request.wfile.write(payload)
