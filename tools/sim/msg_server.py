#!/usr/bin/python3
"""A simulated message server for the long link, for tests and development.

It speaks the long-link protocol: 16-byte big-endian headers (total length,
version, reserved, constant 3, command id, 16-bit sequence, reserved) and
protobuf bodies from the schemas in src/proto, which it compiles with protoc
into a temporary folder at start. The key exchange (command 2000) agrees an
AES-256-GCM key per connection with ECDH on P-256 (the raw X coordinate of the
shared point); from then on every body but those of 2000 and 2005 travels
enciphered with the IV and additional data of the deployment's keys file.

It listens on 127.0.0.1 on a port it picks (or --port) and prints
"port N" on its first line. Commands arrive one per line on standard input;
every command is answered by zero or more lines starting with "| " and then
one line starting with "ok" or "err". End of input stops the server, unless
--serve is given (then it runs until it is killed).

Commands (CMD, SEQ and numbers in decimal, HEX bytes in hex, "-" for none):
  answer CMD echo|none|empty|HEX [as=CMD2]  how to answer requests of CMD
  push CMD HEX                              a push (sequence 0) to every link
  frame CMD SEQ HEX [version=V] [total=T]   one frame, fields as given
  raw HEX                                   bytes as they are
  greet HEX                                 bytes every new link gets at once
  flood CMD N [size=BYTES]                  N pushes of BYTES each, sent from a
                                            thread as fast as the client reads
  wait-flood N TIMEOUT_MS                   until N pushes of the flood were sent
  hold / flush [split=N]                    gather outgoing bytes, then send them
                                            at once or in N-byte writes
  drop                                      close every link
  blackhole on|off                          current links: read, answer nothing
  delay MS                                  answers wait MS milliseconds
  frames [CMD]                              frames received: "| t conn cmd seq
                                            length ok|plain|undecipherable hex"
  clear-frames
  wait-frames CMD N TIMEOUT_MS              until N frames of CMD were received
  wait-connections N TIMEOUT_MS             until N links were accepted in all
  wait-open N TIMEOUT_MS                    until exactly N links are open
  connections                               "ok ACCEPTED OPEN"
  quit
"""

import argparse
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))

HEADER = struct.Struct(">IHHHHHH")
MAX_PACKET = 0x100000
VERSION = 1
CMD_SECRET = 2000
CMD_LOGIN_ADDR = 2005
CMD_HEARTBEAT = 1793
PLAIN_COMMANDS = {CMD_SECRET, CMD_LOGIN_ADDR, CMD_HEARTBEAT}
# Answers are named by their own command id where the protocol has one.
ANSWER_COMMAND = {2000: 2001, 2002: 2003, 2100: 2101, 2109: 2110, 2205: 2206, 2207: 2208}


def log(text):
    print("msg_server: " + text, file=sys.stderr, flush=True)


def compile_schemas(proto_dir):
    out = tempfile.mkdtemp(prefix="msgsim-pb-")
    files = sorted(f for f in os.listdir(proto_dir) if f.endswith(".proto"))
    subprocess.run(["protoc", "-I", proto_dir, "--python_out=" + out] + files, check=True)
    sys.path.insert(0, out)
    import login_pb2  # noqa: E402  (generated just now)
    return out, login_pb2


def read_keys(path):
    """The long link's AES-GCM IV and additional data, from the keys file."""
    with open(path, encoding="utf-8") as f:
        keys = json.load(f)
    iv, aad = bytes.fromhex(keys["gcmIv"]), bytes.fromhex(keys["gcmAad"])
    if len(iv) != 12 or len(aad) != 16:
        raise ValueError("keys file %s: gcmIv must be 12 bytes and gcmAad 16" % path)
    return iv, aad


def default_keys_path():
    env = os.environ.get("QUORVEL_KEYS_FILE")
    if env:
        return env
    for candidate in (os.path.join(REPO, "build", "bin", "quorvel-keys.json"),
                      os.path.join(REPO, "src", "crypto", "quorvel-keys.json")):
        if os.path.exists(candidate):
            return candidate
    return None


def frame(cmd, seq, body, version=VERSION, total=None):
    if total is None:
        total = len(body) + HEADER.size
    return HEADER.pack(total & 0xFFFFFFFF, version, 0, 3, cmd & 0xFFFF, seq & 0xFFFF, 0) + body


class Link:
    def __init__(self, server, sock, number):
        self.server = server
        self.sock = sock
        self.number = number
        self.key = None
        self.blackholed = False
        self.send_lock = threading.Lock()
        self.open = True

    def send(self, data):
        with self.send_lock:
            if not self.open:
                return
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def send_in_pieces(self, data, size):
        for at in range(0, len(data), size):
            self.send(data[at:at + size])
            time.sleep(0.002)  # separate writes, so the client reads them apart

    def close(self):
        with self.send_lock:
            if self.open:
                self.open = False
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.sock.close()

    def encipher(self, plain, cmd):
        if self.key is None or cmd in PLAIN_COMMANDS or not plain:
            return plain
        return AESGCM(self.key).encrypt(self.server.iv, plain, self.server.aad)

    def decipher(self, body, cmd):
        """(plain bytes or None, how): how is ok, plain or undecipherable."""
        if self.key is None or cmd in PLAIN_COMMANDS or not body:
            return body, "plain"
        try:
            return AESGCM(self.key).decrypt(self.server.iv, body, self.server.aad), "ok"
        except (InvalidTag, ValueError):
            return None, "undecipherable"

    def run(self):
        pending = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                pending += chunk
                while len(pending) >= HEADER.size:
                    total, version, _, _, cmd, seq, _ = HEADER.unpack_from(pending)
                    if version != VERSION or total < HEADER.size or total > MAX_PACKET:
                        log("link %d: bad stream (version %d, length %d)" % (self.number, version, total))
                        return
                    if len(pending) < total:
                        break
                    body, pending = pending[HEADER.size:total], pending[total:]
                    self.on_frame(cmd, seq, body)
        except OSError:
            pass
        finally:
            self.close()
            self.server.link_closed(self)

    def on_frame(self, cmd, seq, body):
        plain, how = self.decipher(body, cmd)
        self.server.record(self, cmd, seq, len(body), plain, how)
        if self.blackholed:
            return
        if cmd == CMD_SECRET:
            self.answer_later(lambda: self.key_exchange(seq, plain))
            return
        mode = self.server.answers.get(cmd)
        if mode is None:
            if cmd != CMD_HEARTBEAT:
                return
            mode = ("empty", CMD_HEARTBEAT)
        how_to, answer_cmd = mode
        if how_to == "none":
            return
        if how_to == "echo":
            reply = plain if plain is not None else b""
        elif how_to == "empty":
            reply = b""
        else:
            reply = bytes.fromhex(how_to)
        self.answer_later(lambda: self.send(frame(answer_cmd, seq, self.encipher(reply, answer_cmd))))

    def answer_later(self, action):
        delay = self.server.delay_ms
        if delay > 0:
            threading.Timer(delay / 1000.0, action).start()
        else:
            action()

    def key_exchange(self, seq, plain):
        pb = self.server.login_pb2
        req = pb.SecretReq()
        rsp = pb.SecretRsp()
        try:
            req.ParseFromString(plain or b"")
            peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), req.pubkey)
            own = ec.generate_private_key(ec.SECP256R1())
            self.key = own.exchange(ec.ECDH(), peer)  # the raw X coordinate, 32 bytes
            rsp.pubkey = own.public_key().public_bytes(serialization.Encoding.X962,
                                                       serialization.PublicFormat.CompressedPoint)
            rsp.status = 1  # SST_SUCCEED
            log("link %d: key exchange with %r" % (self.number, req.name))
        except Exception as e:  # a key the curve refuses, a body that is no SecretReq
            log("link %d: key exchange failed: %s" % (self.number, e))
            rsp.status = 0  # SST_FAILURE
        self.send(frame(ANSWER_COMMAND[CMD_SECRET], seq, rsp.SerializeToString()))


class Server:
    def __init__(self, args):
        self.proto_out, self.login_pb2 = compile_schemas(args.proto_dir)
        keys = args.keys or default_keys_path()
        self.iv, self.aad = read_keys(keys) if keys else (None, None)
        if keys is None:
            log("no keys file: key exchanges work, enciphered bodies do not")
        self.lock = threading.Condition()
        self.links = []
        self.accepted = 0
        self.frames = []
        self.answers = {}
        self.delay_ms = 0
        self.held = None
        self.greeting = b""  # sent on every new link at once
        self.flood_sent = 0
        self.frame_log = open(args.log, "a", encoding="utf-8") if args.log else None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", args.port))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]

    def serve(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.accepted += 1
                link = Link(self, sock, self.accepted)
                self.links.append(link)
                self.lock.notify_all()
                greeting = self.greeting
            if greeting:
                link.send(greeting)
            threading.Thread(target=link.run, daemon=True).start()

    def link_closed(self, link):
        with self.lock:
            if link in self.links:
                self.links.remove(link)
            self.lock.notify_all()

    def record(self, link, cmd, seq, length, plain, how):
        entry = (time.monotonic(), link.number, cmd, seq, length, how, (plain or b"").hex())
        with self.lock:
            self.frames.append(entry)
            self.lock.notify_all()
        if self.frame_log:
            self.frame_log.write(json.dumps(dict(zip(("t", "link", "cmd", "seq", "length", "how", "body"), entry)))
                                 + "\n")
            self.frame_log.flush()

    def out(self, data):
        """Sends bytes to every link, or gathers them while held."""
        with self.lock:
            if self.held is not None:
                self.held += data
                return
            links = list(self.links)
        for link in links:
            link.send(data)

    def open_links(self):
        with self.lock:
            return list(self.links)

    def flood(self, cmd, count, size):
        data = frame(cmd, 0, bytes(i % 251 for i in range(size)))
        links = self.open_links()
        for n in range(count):
            for link in links:
                link.send(data)
            with self.lock:
                self.flood_sent = n + 1
                if (n + 1) % 64 == 0 or n + 1 == count:
                    self.lock.notify_all()

    # ---- control ----

    def command(self, line):
        """Yields the reply lines of one command."""
        words = line.split()
        if not words:
            return
        name, rest = words[0], words[1:]
        opts = dict(w.split("=", 1) for w in rest if "=" in w)
        pos = [w for w in rest if "=" not in w]
        blob = lambda text: b"" if text == "-" else bytes.fromhex(text)  # noqa: E731
        if name == "answer":
            cmd = int(pos[0])
            mode = pos[1]
            if mode not in ("echo", "none", "empty"):
                bytes.fromhex(mode)
            self.answers[cmd] = (mode, int(opts.get("as", ANSWER_COMMAND.get(cmd, cmd))))
        elif name == "push":
            cmd = int(pos[0])
            body = blob(pos[1]) if len(pos) > 1 else b""
            for link in self.open_links():
                link.send(frame(cmd, 0, link.encipher(body, cmd)))
        elif name == "frame":
            body = blob(pos[2]) if len(pos) > 2 else b""
            total = int(opts["total"]) if "total" in opts else None
            self.out(frame(int(pos[0]), int(pos[1]), body, int(opts.get("version", VERSION)), total))
        elif name == "raw":
            self.out(blob(pos[0]))
        elif name == "greet":
            with self.lock:
                self.greeting = blob(pos[0])
        elif name == "flood":
            # Pushes as fast as the client takes them, from a thread of their own.
            cmd, count, size = int(pos[0]), int(pos[1]), int(opts.get("size", "16"))
            with self.lock:
                self.flood_sent = 0
            threading.Thread(target=self.flood, args=(cmd, count, size), daemon=True).start()
        elif name == "wait-flood":
            count, timeout = int(pos[0]), int(pos[1]) / 1000.0
            with self.lock:
                done = self.lock.wait_for(lambda: self.flood_sent >= count, timeout)
                n = self.flood_sent
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "hold":
            with self.lock:
                self.held = b""
        elif name == "flush":
            with self.lock:
                data, self.held = self.held or b"", None
            split = int(opts.get("split", 0))
            for link in self.open_links():
                if split > 0:
                    link.send_in_pieces(data, split)
                else:
                    link.send(data)
        elif name == "drop":
            for link in self.open_links():
                link.close()
        elif name == "blackhole":
            for link in self.open_links():
                link.blackholed = pos[0] == "on"
        elif name == "delay":
            self.delay_ms = int(pos[0])
        elif name == "frames":
            cmd = int(pos[0]) if pos else None
            with self.lock:
                frames = [f for f in self.frames if cmd is None or f[2] == cmd]
            for f in frames:
                yield "| %.6f %d %d %d %d %s %s" % (f[0], f[1], f[2], f[3], f[4], f[5], f[6] or "-")
            yield "ok %d" % len(frames)
            return
        elif name == "clear-frames":
            with self.lock:
                self.frames.clear()
        elif name == "wait-frames":
            cmd, count, timeout = int(pos[0]), int(pos[1]), int(pos[2]) / 1000.0
            have = lambda: sum(1 for f in self.frames if f[2] == cmd)  # noqa: E731
            with self.lock:
                done = self.lock.wait_for(lambda: have() >= count, timeout)
                n = have()
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "wait-connections":
            count, timeout = int(pos[0]), int(pos[1]) / 1000.0
            with self.lock:
                done = self.lock.wait_for(lambda: self.accepted >= count, timeout)
                n = self.accepted
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "wait-open":
            count, timeout = int(pos[0]), int(pos[1]) / 1000.0
            with self.lock:
                done = self.lock.wait_for(lambda: len(self.links) == count, timeout)
                n = len(self.links)
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "connections":
            with self.lock:
                yield "ok %d %d" % (self.accepted, len(self.links))
            return
        elif name == "quit":
            yield "ok"
            raise SystemExit(0)
        else:
            yield "err unknown command " + name
            return
        yield "ok"

    def control(self, serve_forever):
        for line in sys.stdin:
            try:
                for reply in self.command(line.strip()):
                    print(reply, flush=True)
            except SystemExit:
                raise
            except Exception as e:  # a malformed command must not stop the server
                print("err %s" % e, flush=True)
        if serve_forever:
            threading.Event().wait()

    def close(self):
        self.listener.close()
        for link in self.open_links():
            link.close()
        shutil.rmtree(self.proto_out, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--serve", action="store_true", help="keep running when standard input ends")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: one the system picks)")
    parser.add_argument("--keys", help="the deployment's keys file (gcmIv, gcmAad)")
    parser.add_argument("--log", help="append every frame received, deciphered, to this file as JSON lines")
    parser.add_argument("--proto-dir", default=os.path.join(REPO, "src", "proto"))
    args = parser.parse_args()
    server = Server(args)
    threading.Thread(target=server.serve, daemon=True).start()
    print("port %d" % server.port, flush=True)
    log("listening on 127.0.0.1:%d" % server.port)
    try:
        server.control(args.serve)
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.close()


if __name__ == "__main__":
    main()
