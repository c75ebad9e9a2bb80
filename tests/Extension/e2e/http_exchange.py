"""One raw HTTP exchange with the project's server, read until it closes the
connection, so that the response is seen exactly as the module wrote it."""

import re
import socket

# The head ends at the first empty line; a script's own header lines may end
# in a bare line feed.
_HEAD_END = re.compile(rb"\r?\n\r?\n")


class Response:
    def __init__(self, raw):
        self.raw = raw
        end = _HEAD_END.search(raw)
        head, self.body = (raw[:end.start()], raw[end.end():]) if end else (raw, b"")
        lines = re.split(r"\r?\n", head.decode("latin-1"))
        self.status_line = lines[0]
        parts = self.status_line.split(" ", 2)
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.setdefault(name.strip().lower(), value.strip())


def get(port, target, timeout=60):
    request = ("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.sendall(request)
        chunks = []
        while True:
            try:
                chunk = conn.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
    return Response(b"".join(chunks))
