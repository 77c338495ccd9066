#!/usr/bin/env python3
"""A loopback double of the Narimo API for tests.

Serves the three endpoints with one token and a profile list kept in memory, records every
request it gets, and lets a test script failures per endpoint through POST /test/nastav.
Prints "PORT=<n>" once it listens. Also answers absolute-form requests, so it can stand in
for an HTTP proxy.
"""
import argparse
import gzip
import json
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOCK = threading.Lock()
STATE = {
    "kod": "123456",
    "token": "tok-abc",
    "instancia": {"nazov": "Firma"},
    "pouzivatel": {"meno": "Jana", "email": "jana@example.sk"},
    "profily": [],
    "dalsie_id": 100,
    "scenare": {},      # path -> scripted reply
    "poziadavky": [],   # what arrived
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, status, body=b"", ctype="application/json", extra=None, gz=False):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        if gz:
            body = gzip.compress(body)
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if gz:
            self.send_header("Content-Encoding", "gzip")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _handle(self, method):
        raw_path = self.path
        via_proxy = raw_path.startswith("http://") or raw_path.startswith("https://")
        path = urlsplit(raw_path).path if via_proxy else raw_path.split("?")[0]
        body = self._body()
        if path.startswith("/test/"):
            return self._control(path, body)
        with LOCK:
            STATE["poziadavky"].append({
                "metoda": method, "cesta": path, "proxy": via_proxy,
                "autorizacia": self.headers.get("Authorization"),
                "accept_encoding": self.headers.get("Accept-Encoding"),
                "content_type": self.headers.get("Content-Type"),
                "telo": body.decode("utf-8", "replace"),
            })
            scen = STATE["scenare"].get(path)
        hop = None
        if path.startswith("/hop/"):
            _, _, k, rest = path.split("/", 3)
            hop = int(k)
            path = "/" + rest
            if hop > 0:
                code = int(STATE["scenare"].get("/hop", {}).get("kod", 302))
                return self._send(code, b"", extra={"Location": "/hop/%d%s" % (hop - 1, path)})
        if scen and hop is None:
            if scen.get("presmeruj_na"):
                return self._send(int(scen.get("kod", 307)), b"", extra={"Location": scen["presmeruj_na"]})
            if scen.get("presmeruj_s_nekonecnym_telom"):
                # A redirect whose body never ends: a client that reads it never gets further.
                self.send_response(int(scen.get("kod", 302)))
                self.send_header("Location", "/hop/0" + path)
                self.send_header("Content-Length", str(10 ** 12))
                self.end_headers()
                try:
                    for _ in range(6000):
                        self.wfile.write(b"x" * 1024)
                        self.wfile.flush()
                        time.sleep(0.01)
                except OSError:
                    pass
                self.close_connection = True
                return
            if scen.get("kvapkanie"):
                # A reply that trickles in: its headers a byte now and then, never whole in time.
                try:
                    self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                    self.wfile.flush()
                    koniec = time.time() + scen["kvapkanie"]
                    while time.time() < koniec:
                        self.wfile.write(b"X")
                        self.wfile.flush()
                        time.sleep(0.05)
                    self.wfile.write(b"-Kvapka: a\r\nContent-Length: 2\r\n\r\n{}")
                except OSError:
                    pass
                self.close_connection = True
                return
            if scen.get("presmerovania"):
                code = int(scen.get("kod", 302))
                with LOCK:
                    STATE["scenare"]["/hop"] = {"kod": code}
                return self._send(code, b"", extra={"Location": "/hop/%d%s" % (scen["presmerovania"] - 1, path)})
            if scen.get("zdrzanie_pred"):
                time.sleep(scen["zdrzanie_pred"])
            if scen.get("zdrzanie_v_tele"):
                data = json.dumps(scen.get("telo", {})).encode()
                self.send_response(scen.get("status", 200))
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data) + 10))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                time.sleep(scen["zdrzanie_v_tele"])
                return
            if scen.get("neplatne_utf8"):
                return self._send(scen.get("status", 500), b'{"message":"zl\xff"}')
            if scen.get("velke_telo"):
                msg = json.dumps({"message": "x" * (10 * 1024 * 1024 + 100)})
                return self._send(scen.get("status", 503), msg)
            if "status" in scen:
                telo = scen.get("telo", "")
                return self._send(scen["status"], telo if not isinstance(telo, str) else telo.encode(),
                                  ctype=scen.get("typ", "application/json"), gz=scen.get("gzip", False))
        gz = bool(scen and scen.get("gzip"))
        return self._api(method, path, body, hop is not None, gz)

    def _api(self, method, path, body, po_presmerovani, gz):
        auth = self.headers.get("Authorization")
        ok_auth = auth == "Bearer " + STATE["token"] or po_presmerovani
        if method == "POST" and path == "/api/tarvenida/parovanie":
            req = json.loads(body or b"{}")
            if req.get("kod") != STATE["kod"]:
                return self._send(400, {"statusMessage": "Neplatný kód"})
            return self._send(200, {"token": STATE["token"], "instancia": STATE["instancia"],
                                    "pouzivatel": STATE["pouzivatel"]}, gz=gz)
        if method == "GET" and path == "/api/tarvenida/profily":
            if not ok_auth:
                return self._send(401, {"message": "neznáme zariadenie"})
            with LOCK:
                return self._send(200, {"profily": STATE["profily"]}, gz=gz)
        if method == "POST" and path == "/api/tarvenida/profily-nahrat":
            if not ok_auth:
                return self._send(401, {"message": "neznáme zariadenie"})
            req = json.loads(body or b"{}")
            with LOCK:
                for p in req.get("profily", []):
                    q = dict(p)
                    q["id"] = STATE["dalsie_id"]
                    STATE["dalsie_id"] += 1
                    q.pop("poznamka", None)
                    STATE["profily"].append(q)
            return self._send(200, {"ok": True})
        return self._send(404, {"message": "nie je"})

    def _control(self, path, body):
        with LOCK:
            if path == "/test/nastav":
                STATE.update(json.loads(body or b"{}"))
                return self._send(200, {})
            if path == "/test/poziadavky":
                return self._send(200, STATE["poziadavky"])
            if path == "/test/vymaz":
                STATE["poziadavky"] = []
                STATE["scenare"] = {}
                return self._send(200, {})
            if path == "/test/stav":
                return self._send(200, {k: v for k, v in STATE.items() if k != "poziadavky"})
        return self._send(404, {})

    def do_GET(self):
        self._handle("GET")

    def do_POST(self):
        self._handle("POST")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    a = ap.parse_args()
    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
        ctx.load_cert_chain(a.cert, a.key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print("PORT=%d" % srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
