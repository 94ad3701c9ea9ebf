#!/usr/bin/env python3
"""Opens kept-alive connections to an HTTP server and leaves them idle.

Each connection sends one keep-alive GET and reads its whole reply, so the
server holds it as a finished, waiting connection. A connection the server
closes unanswered (a server with a connection cap refuses the ones beyond it)
is counted, not held. Prints "ready HELD REFUSED" once all are tried and then
waits until it is terminated.

Usage: idle_connections.py PORT COUNT PATH API_KEY
"""
import signal
import socket
import sys


def read_reply(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the reply head")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the reply body")
        body += chunk
    return lines[0]


def main():
    port, count, path, key = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    request = (
        f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        f"Authorization: Bearer {key}\r\nConnection: keep-alive\r\n\r\n"
    ).encode()
    held = []
    refused = 0
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        try:
            sock.sendall(request)
            status = read_reply(sock)
        except ConnectionError:
            sock.close()
            refused += 1
            continue
        if status.split()[1:2] != ["200"]:
            sys.exit(f"idle_connections: {path} answered {status!r}")
        held.append(sock)
    stop = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop)
    print(f"ready {len(held)} {refused}", flush=True)
    signal.sigwait(stop)


if __name__ == "__main__":
    main()
