"""Reading HTTP responses one by one off a connection that stays open: each
response's end is found from its framing (Content-Length, chunked transfer
coding, or the end of the connection), as a persistent client finds it.

    with MessageReader.connect(port) as reader:
        reader.send(b"GET /a HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n")
        response = reader.read_response()          # .status .headers .body .framing
        reader.read_response(head_only=True)       # the response to a HEAD request
        reader.closed()                            # True when the server ends the connection
    read_to_end(sock)                              # all a socket gets until the server closes it
    trickle(port, head, piece)                     # a client that sends a piece every half second
"""

import re
import socket
import time

_HEAD_END = re.compile(rb"\r?\n\r?\n")


def read_to_end(s):
    """Everything a socket receives until the server closes it."""
    chunks = []
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def trickle(port, sent, piece):
    """A slow client: sends `sent`, then `piece` every half second for 30 s
    or until the server answers (or stops taking them); answers all it got
    until the server closed the connection, and the seconds it took."""
    start = time.monotonic()
    data = b""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(sent)
        s.settimeout(0.5)
        for _ in range(60):
            try:
                data = s.recv(65536)
                break
            except socket.timeout:
                pass
            try:
                s.send(piece)
            except OSError:
                break
        s.settimeout(30)
        data += read_to_end(s)
    return data, time.monotonic() - start



class Message:
    def __init__(self, head, body, framing):
        lines = re.split(r"\r?\n", head.decode("latin-1"))
        self.head, self.body, self.framing = head, body, framing
        self.status_line = lines[0]
        parts = self.status_line.split(" ", 2)
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        self.headers = {}
        self.header_lines = lines[1:]
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.setdefault(name.strip().lower(), value.strip())

    def __repr__(self):
        return "<%s, %s, %d body bytes: %r>" % (self.status_line, self.framing, len(self.body), self.head[:400])


class MessageReader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.eof = False

    @classmethod
    def connect(cls, port, timeout=120):
        return cls(socket.create_connection(("127.0.0.1", port), timeout=timeout))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()
        return False

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        if self.eof:
            return False
        try:
            chunk = self.sock.recv(1 << 20)
        except ConnectionResetError:
            chunk = b""
        except socket.timeout:
            raise AssertionError("no more bytes from the server within the time-out; unread: %r"
                                 % self.buffer[:300]) from None
        if not chunk:
            self.eof = True
            return False
        self.buffer += chunk
        return True

    def _take(self, n):
        while len(self.buffer) < n:
            if not self._fill():
                raise AssertionError("the connection ended %d bytes short: %r" % (n - len(self.buffer),
                                                                                   self.buffer[:300]))
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _line(self):
        while b"\r\n" not in self.buffer:
            if not self._fill():
                raise AssertionError("the connection ended inside a chunk's size line: %r" % self.buffer[:300])
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def read_response(self, head_only=False):
        """The next response; `head_only` for the answer to a HEAD request."""
        while True:
            end = _HEAD_END.search(self.buffer)
            if end:
                break
            if not self._fill():
                raise AssertionError("the connection ended before a whole head: %r" % self.buffer[:300])
        head, self.buffer = self.buffer[:end.start()], self.buffer[end.end():]
        message = Message(head, b"", "none")
        coding = message.headers.get("transfer-encoding", "").lower()
        if head_only or message.status in (204, 304) or 100 <= message.status < 200:
            return message
        if coding == "chunked":
            body = []
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    while self._line():  # trailers end with an empty line
                        pass
                    break
                body.append(self._take(size))
                if self._take(2) != b"\r\n":
                    raise AssertionError("a chunk of %d bytes does not end in CR LF" % size)
            message.body, message.framing = b"".join(body), "chunked"
        elif "content-length" in message.headers:
            message.body, message.framing = self._take(int(message.headers["content-length"])), "length"
        else:
            while self._fill():
                pass
            message.body, message.framing, self.buffer = self.buffer, "close", b""
        return message

    def closed(self, wait=60):
        """True when the server ends the connection (within `wait` seconds)
        with nothing more sent. (That a connection stays open is shown by a
        further request on it.)"""
        if self.buffer:
            return False
        timeout = self.sock.gettimeout()
        self.sock.settimeout(wait)
        try:
            return not self._fill()
        except AssertionError:
            return False
        finally:
            self.sock.settimeout(timeout)
