#!/usr/bin/env python3
"""Evaluates a script expression in a page of a running Qt WebEngine, through
its remote-debugging port, and prints the value as JSON.

usage: page_eval.py PORT URL_PART EXPRESSION
The first page whose URL contains URL_PART is used; "=URL" takes the page
whose URL is exactly URL, "title=TITLE" the page with that title. Exit
status 1 when no such page exists or the evaluation fails."""
import base64
import json
import os
import socket
import struct
import sys
import urllib.request


def ws_connect(url):
    assert url.startswith("ws://")
    hostport, path = url[5:].split("/", 1)
    host, port = hostport.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(
        (f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
         f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise OSError("handshake closed")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise OSError("handshake refused")
    return sock


def ws_send(sock, text):
    data = text.encode()
    header = bytes([0x81])
    mask = os.urandom(4)
    n = len(data)
    if n < 126:
        header += bytes([0x80 | n])
    elif n < 65536:
        header += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        header += bytes([0x80 | 127]) + struct.pack(">Q", n)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
    sock.sendall(header + mask + masked)


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise OSError("closed")
        out += chunk
    return out


def ws_recv(sock):
    message = b""
    while True:
        b0, b1 = recv_exact(sock, 2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", recv_exact(sock, 2))[0]
        elif n == 127:
            n = struct.unpack(">Q", recv_exact(sock, 8))[0]
        payload = recv_exact(sock, n)
        if b0 & 0x0F in (0x1, 0x0):
            message += payload
            if b0 & 0x80:
                return message.decode()


def main():
    port, url_part, expression = sys.argv[1], sys.argv[2], sys.argv[3]
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
        pages = json.load(r)
    if url_part.startswith("="):
        wanted = lambda p: p.get("url") == url_part[1:]
    elif url_part.startswith("title="):
        wanted = lambda p: p.get("title") == url_part[len("title="):]
    else:
        wanted = lambda p: url_part in p.get("url", "")
    page = next((p for p in pages if p.get("type") == "page" and wanted(p)), None)
    if page is None:
        return 1
    sock = ws_connect(page["webSocketDebuggerUrl"])
    ws_send(sock, json.dumps({"id": 1, "method": "Runtime.evaluate",
                              "params": {"expression": expression, "returnByValue": True}}))
    while True:
        reply = json.loads(ws_recv(sock))
        if reply.get("id") == 1:
            break
    result = reply.get("result", {})
    if "exceptionDetails" in result or "result" not in result:
        return 1
    print(json.dumps(result["result"].get("value"), ensure_ascii=False))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError):
        sys.exit(1)
