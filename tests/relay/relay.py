#!/usr/bin/python3
"""A relay for the agent: for tests, and for trying the agent by hand.

It listens on 127.0.0.1 and accepts WebSocket connections on one path
(/device). Run it with Debian's interpreter, /usr/bin/python3, which has the
websockets package (python3-websockets).

Test mode (the default) is driven through standard input and output, one line
each way:

- Every event is printed as one JSON object on its own line, with the kind in
  "event". The first line is {"event":"ready","port":P} (plus "ca", the test
  CA's certificate file, with --tls).
- Every command line is answered, once it has been carried out, with
  {"event":"ack","cmd":WORD,"ok":true} or with "ok":false and an "error".
  Commands act on the newest open connection, or on connection N when the
  line starts with "@N ". See COMMANDS below, or run it with --help.

Human mode (--human) accepts the agent and lets a person call tools: type a
tool name and optional JSON arguments (find_files {"extension":"pdf"}); the
arguments are checked before anything is sent, and the result is printed when
it comes back. In human mode the relay answers the agent's revoke frame as the
real relay does, by closing the link with 4001 (see "onrevoke").
"""

import argparse
import asyncio
import http
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import websockets
from websockets.frames import Opcode
from websockets.legacy.server import WebSocketServerProtocol

COMMANDS = """\
commands (one per line; "@N " first picks connection N):
  send TEXT            send TEXT as a text message (the rest of the line)
  sendb TEXT           send TEXT as a binary message
  sendsize N [binary]  send a message of N bytes ("x" repeated)
  call RID NAME [ARGS] send a call frame; ARGS is JSON text put in as it is
                       (left out when missing); RID "-" leaves out the rid
  cancel RID           send a cancel frame
  notice TEXT          send a notice frame
  pong                 send the text message "pong"
  ping                 send a protocol ping; its pong gives a "pong" event
  close CODE [REASON]  start the closing handshake (the ack does not wait)
  raw HEX              write these bytes to the connection as they are
  pause | resume       stop or resume reading from the connection
  drop                 end the TCP connection without a close frame
  refuse STATUS [N]    refuse later handshakes with this HTTP status (0: accept);
                       with N, only the next N, then accept again
  hang on|off          leave later handshakes unanswered
  autopong on|off      answer "ping" with "pong" (on at start)
  echo on|off          send every message back as it came
  onrevoke close|refuse|ignore
                       answer a revoke frame from the agent: close the link
                       with 4001 "key revoked"; or close it with 1000 and
                       refuse the next handshake with 401; or not at all
                       (human mode: close; test mode: ignore)
  quit                 stop the relay
events: ready, handshake, refused, open, message, ping, pong, closed, revoke,
ack"""

# How each command is written, for the line that answers a wrong use.
USAGE = {
    "send": "send TEXT",
    "sendb": "sendb TEXT",
    "sendsize": "sendsize N [binary]",
    "call": "call RID NAME [ARGS]",
    "cancel": "cancel RID",
    "notice": "notice TEXT",
    "close": "close CODE [REASON]   (CODE a number such as 1000 or 4001)",
    "raw": "raw HEX",
    "refuse": "refuse STATUS [N]   (STATUS an HTTP status such as 401 or "
              "426, 0 to accept again; N: only the next N handshakes)",
    "hang": "hang on|off",
    "autopong": "autopong on|off",
    "echo": "echo on|off",
    "onrevoke": "onrevoke close|refuse|ignore",
}

# The agent's tools; the human mode sends no other name as a tool call.
TOOLS = ["system_info", "disk_usage", "find_files", "updates_status",
         "security_status", "move_to_trash"]

# What a person types at the human mode's prompt. The banner shows EXAMPLES,
# and a test runs each of them against the agent, so they must stay real.
EXAMPLES = [
    "system_info",
    "disk_usage",
    'find_files {"extension":"pdf"}',
    'find_files {"name":"report","folder":"Documents","modified_within_days":30}',
    'move_to_trash {"paths":["Downloads/old.zip"]}',
]

HUMAN_HELP = """\
at this prompt:
  TOOL [JSON]          call a tool with these arguments ({} when none); the
                       JSON is checked before it is sent. The tools:
                       system_info, disk_usage {"top":N}, find_files {"name",
                       "folder", "extension", "modified_within_days",
                       "limit"}, updates_status, security_status,
                       move_to_trash {"paths":[...]} (asks on the agent's
                       console first)
  help                 this text
  cancel RID           cancel the call RID (r1, r2, ...): the agent stops it
                       and sends no result for it
the agent's "new" command sends a revoke frame; this relay answers it by
closing the link with 4001, so the agent makes a new key (see onrevoke).
Another name is not sent; "call RID NAME [ARGS]" sends any name as it is.
"""

# Messages larger than this are reported by size, not by content.
REPORT_LIMIT = 65536


class Relay:
    def __init__(self, path, emit):
        self.path = path
        self.emit = emit
        self.conns = {}  # id -> open connection
        self.next_id = 1
        self.refuse_status = 0
        self.refuse_left = None  # handshakes still to refuse; None: all
        self.hang = False
        self.autopong = True
        self.echo = False
        self.on_revoke = "ignore"
        self.report_limit = REPORT_LIMIT  # None: report every message whole
        self.rids = 0

    def new_id(self):
        cid = self.next_id
        self.next_id += 1
        return cid

    def pick(self, cid):
        if cid is not None:
            ws = self.conns.get(cid)
            if ws is None:
                raise ValueError(f"no open connection {cid}")
            return ws
        if not self.conns:
            raise ValueError("no open connection")
        return self.conns[max(self.conns)]

    async def handle(self, ws):
        self.conns[ws.cid] = ws
        self.emit({"event": "open", "conn": ws.cid})
        try:
            async for msg in ws:
                frames, ws.frames = ws.frames, 0
                await self.on_message(ws, msg, frames)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.conns.pop(ws.cid, None)
            await ws.wait_closed()
            rcvd, sent = ws.close_rcvd, ws.close_sent
            self.emit({
                "event": "closed",
                "conn": ws.cid,
                "code": rcvd.code if rcvd else 1006,
                "reason": rcvd.reason if rcvd else "",
                "sent_code": sent.code if sent else None,
                "sent_reason": sent.reason if sent else None,
            })

    async def on_message(self, ws, msg, frames):
        binary = isinstance(msg, bytes)
        raw = msg if binary else msg.encode()
        event = {
            "event": "message",
            "conn": ws.cid,
            "type": "binary" if binary else "text",
            "size": len(raw),
            "frames": frames,
        }
        if self.report_limit is None or len(raw) <= self.report_limit:
            event["data"] = raw.hex() if binary else msg
        self.emit(event)
        if self.echo:
            await ws.send(msg)
        elif self.autopong and msg == "ping":
            await ws.send("pong")
        elif self.on_revoke != "ignore" and not binary and is_revoke(msg):
            await self.revoked(ws)

    async def revoked(self, ws):
        """Ends the link as the real relay does after revoking the key."""
        self.emit({"event": "revoke", "conn": ws.cid, "action": self.on_revoke})
        if self.on_revoke == "refuse":
            self.refuse_status, self.refuse_left = 401, 1
            asyncio.ensure_future(ws.close(1000, "key revoked"))
        else:
            asyncio.ensure_future(ws.close(4001, "key revoked"))

    async def command(self, line):
        word, _, rest = line.partition(" ")
        cid = None
        if word.startswith("@"):
            if not word[1:].isdigit():
                raise ValueError("usage: @N COMMAND (N a connection's number)")
            cid = int(word[1:])
            word, _, rest = rest.partition(" ")
        handler = getattr(self, "cmd_" + word, None)
        if handler is None:
            raise ValueError(f"unknown command {word!r}")
        if word in ("refuse", "hang", "autopong", "echo", "onrevoke"):
            with usage_of(word):
                handler(rest)
        else:
            ws = self.pick(cid)
            with usage_of(word):
                await handler(ws, rest)
        return word

    # Commands on a connection.
    async def cmd_send(self, ws, rest):
        await ws.send(rest)

    async def cmd_sendb(self, ws, rest):
        await ws.send(rest.encode())

    async def cmd_sendsize(self, ws, rest):
        size, _, kind = rest.partition(" ")
        data = "x" * int(size)
        await ws.send(data.encode() if kind == "binary" else data)

    async def cmd_call(self, ws, rest):
        parts = rest.split(" ", 2)
        rid, name = parts[0], parts[1]
        if not rid or not name:
            raise ValueError("no rid or name")
        await ws.send(call_frame(rid, name, parts[2] if len(parts) > 2 else None))

    async def cmd_cancel(self, ws, rest):
        if not rest:
            raise ValueError("no rid")
        await ws.send(json.dumps({"type": "cancel", "rid": rest}))

    async def cmd_notice(self, ws, rest):
        await ws.send(json.dumps({"type": "notice", "message": rest},
                                 ensure_ascii=False))

    async def cmd_pong(self, ws, rest):
        await ws.send("pong")

    async def cmd_ping(self, ws, rest):
        await ws.ping()

    async def cmd_close(self, ws, rest):
        code, _, reason = rest.partition(" ")
        asyncio.ensure_future(ws.close(int(code), reason))

    async def cmd_raw(self, ws, rest):
        ws.transport.write(bytes.fromhex(rest))

    async def cmd_pause(self, ws, rest):
        ws.transport.pause_reading()

    async def cmd_resume(self, ws, rest):
        ws.transport.resume_reading()

    async def cmd_drop(self, ws, rest):
        ws.transport.abort()

    # Settings for later handshakes and messages.
    def cmd_refuse(self, rest):
        status, _, count = rest.partition(" ")
        self.refuse_status = int(status)
        self.refuse_left = int(count) if count else None

    def cmd_hang(self, rest):
        self.hang = on_off(rest)

    def cmd_autopong(self, rest):
        self.autopong = on_off(rest)

    def cmd_echo(self, rest):
        self.echo = on_off(rest)

    def cmd_onrevoke(self, rest):
        if rest not in ("close", "refuse", "ignore"):
            raise ValueError("say close, refuse or ignore")
        self.on_revoke = rest


class usage_of:
    """Turns a command's failure to read its arguments into its usage line."""

    def __init__(self, word):
        self.word = word

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None and issubclass(kind, (ValueError, IndexError)):
            raise ValueError("usage: " + USAGE.get(self.word, self.word)) \
                from value
        return False


def on_off(word):
    if word not in ("on", "off"):
        raise ValueError("say on or off")
    return word == "on"


def is_revoke(text):
    if not text.startswith("{") or len(text) > 1024:
        return False
    try:
        frame = json.loads(text)
    except ValueError:
        return False
    return isinstance(frame, dict) and frame.get("type") == "revoke"


def call_frame(rid, name, arguments):
    text = '{"type":"call"'
    if rid != "-":
        text += ',"rid":' + json.dumps(rid)
    text += ',"name":' + json.dumps(name)
    if arguments is not None:
        text += ',"arguments":' + arguments
    return text + "}"


def make_protocol(relay):
    class Connection(WebSocketServerProtocol):
        cid = 0
        frames = 0

        async def process_request(self, path, headers):
            self.cid = relay.new_id()
            event = {
                "event": "handshake",
                "conn": self.cid,
                "path": path,
                "headers": [[k, v] for k, v in headers.raw_items()],
            }
            tls = self.transport.get_extra_info("ssl_object")
            if tls is not None:
                event["sni"] = getattr(tls, "relay_sni", None)
            relay.emit(event)
            if relay.hang:
                await self.wait_closed()
                return refusal(503)
            if relay.refuse_status:
                status = relay.refuse_status
                if relay.refuse_left is not None:
                    relay.refuse_left -= 1
                    if relay.refuse_left <= 0:
                        relay.refuse_status = 0
                relay.emit({"event": "refused", "conn": self.cid,
                            "status": status})
                return refusal(status)
            if path.split("?")[0] != relay.path:
                return refusal(404)
            return None

        async def read_frame(self, max_size):
            frame = await super().read_frame(max_size)
            if frame.opcode in (Opcode.TEXT, Opcode.BINARY, Opcode.CONT):
                self.frames += 1
            elif frame.opcode == Opcode.PING:
                relay.emit({"event": "ping", "conn": self.cid})
            elif frame.opcode == Opcode.PONG:
                relay.emit({"event": "pong", "conn": self.cid})
            return frame

    return Connection


def refusal(status):
    try:
        status = http.HTTPStatus(status)
    except ValueError:
        pass
    return status, [("Content-Type", "text/plain")], b"refused\n"


def make_certs(folder, names, weak_key=False):
    """A CA and a server certificate for `names`, made fresh for each run;
    with `weak_key`, the server's key is a 1024-bit RSA key."""

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", "-new", *ec, "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Relay Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    server_key = (["-newkey", "rsa:1024", "-nodes"] if weak_key else ec)
    openssl("req", "-new", *server_key, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=" + names[0])
    sans = ",".join(("IP:" if is_ip(n) else "DNS:") + n for n in names)
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
            "-CAkey", "ca.key", "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
            "-days", "2", "-out", "server.pem", "-extfile", "ext.cnf")
    return os.path.join(folder, "ca.pem")


def is_ip(name):
    import ipaddress
    try:
        ipaddress.ip_address(name)
        return True
    except ValueError:
        return False


def tls_context(folder, weak_key=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if weak_key:
        # The system's security level would refuse to serve the weak key.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.load_cert_chain(os.path.join(folder, "server.pem"),
                        os.path.join(folder, "server.key"))

    def remember_sni(tls, name, _ctx):
        tls.relay_sni = name

    ctx.sni_callback = remember_sni
    return ctx


class HumanView:
    """Prints events for a person instead of as JSON."""

    def __init__(self):
        self.url = ""
        self.calls = {}  # rid -> (tool name, monotonic time of the call)
        self.cancelled = {}  # rid -> tool name, for a result that crossed
        self.cancelling = None  # the rid of the cancel being sent

    def __call__(self, e):
        kind = e["event"]
        if kind == "ready":
            ca = e.get("ca")
            scheme = "wss" if ca else "ws"
            self.url = f"{scheme}://127.0.0.1:{e['port']}/device"
            say(f"listening on {self.url}")
            trust = ""
            if ca:
                say(f"its certificate is signed by a CA made for this run: {ca}")
                say("(removed when the relay stops); the agent trusts it "
                    "through SSL_CERT_FILE")
                trust = f"SSL_CERT_FILE={ca} "
            say("start the agent with")
            print(f"  {trust}VOSTREL_CONNECT_URL={self.url} "
                  "build/vostrel-connect")
            say("then type a tool name, and JSON arguments if any; "
                "for example:")
            for example in EXAMPLES:
                print("  " + example)
            say("move_to_trash asks on the agent's console first; the "
                "agent's \"new\"")
            say('(a revoke) is answered by closing with 4001. "help" lists '
                'the commands.')
        elif kind == "handshake":
            headers = dict((k.lower(), v) for k, v in e["headers"])
            say(f"agent knocking: {shown(headers.get('user-agent', '?'))}")
        elif kind == "refused":
            say(f"handshake refused with HTTP {e['status']}")
        elif kind == "open":
            say(f"agent connected (connection {e['conn']})")
        elif kind == "message":
            self.message(e)
        elif kind == "revoke":
            if e["action"] == "refuse":
                say("the agent revoked its key: closing with 1000, the next "
                    "handshake is refused with 401")
            else:
                say("the agent revoked its key: closing with 4001")
        elif kind == "closed":
            why = f"{e['code']} {shown(e['reason'])}".rstrip()
            say(f"agent gone (close code {why})")
        elif kind == "ack" and e["cmd"] == "cancel" and e["ok"]:
            self.cancel_sent(self.cancelling)
        elif kind == "ack" and not e["ok"]:
            error = e["error"]
            say(error if error.startswith("usage: ") else "error: " + error)

    def called(self, rid, name):
        self.calls[rid] = (name, time.monotonic())

    def cancel_sent(self, rid):
        """What a cancel did: the call ends here, as no result comes."""
        say(f"sent: cancel {shown(rid)}")
        call = self.calls.pop(rid, None)
        if call is None:
            say(f"{shown(rid)} is not a call in flight (no call has that id, "
                "or its result came already)")
            return
        name, started = call
        self.cancelled[rid] = name
        say(f"{shown(rid)} {shown(name)}: cancelled after "
            f"{time.monotonic() - started:.1f} s; the agent sends no result "
            "for it")
        print(flush=True)

    def message(self, e):
        data = e.get("data")
        if data in ("ping", None) or e["type"] != "text":
            if data != "ping":
                say(f"{e['type']} message of {e['size']} bytes")
            return
        try:
            frame = json.loads(data)
        except ValueError:
            say("message: " + shown(data))
            return
        if not isinstance(frame, dict):
            say("message: " + shown(data))
        elif frame.get("type") == "hello":
            say(f"hello from {shown(frame.get('host'))} (version "
                f"{shown(frame.get('version'))}, {shown(frame.get('os'))}/"
                f"{shown(frame.get('arch'))})")
        elif frame.get("type") == "result":
            self.result(frame)
        elif frame.get("type") == "revoke":
            say("revoke from the agent")
        else:
            say("frame: " + shown(data))

    def result(self, frame):
        """The result's text, a JSON document pretty-printed, under a line
        that names the call, marks a failure and gives the call's time."""
        rid = str(frame.get("rid", ""))
        name, started = self.calls.pop(rid, ("?", None))
        crossed = rid in self.cancelled
        if crossed:
            name = self.cancelled.pop(rid)
        result = frame.get("result") or {}
        head = f"{shown(rid)} {shown(name)}: "
        head += "ERROR result" if result.get("isError") else "result"
        if started is not None:
            head += f" after {time.monotonic() - started:.1f} s"
        if crossed:
            head += " (sent before the cancel reached the agent)"
        body = []
        for item in result.get("content") or []:
            body.append(readable(item.get("text", "")))
        say(head)
        print("\n".join(body) + "\n", flush=True)


def readable(text):
    """A JSON document indented by two; any other text as it is, with control
    characters other than line ends escaped."""
    try:
        return json.dumps(json.loads(text), indent=2, ensure_ascii=False)
    except (ValueError, TypeError):
        return "\n".join(shown(line) for line in str(text).split("\n"))


def shown(value):
    """Text from the agent made safe for a terminal: no control characters."""
    text = "" if value is None else str(value)
    return "".join(c if c.isprintable() or c == " " else
                   json.dumps(c)[1:-1] for c in text)


def say(text):
    print("relay: " + text, flush=True)


async def serve(args, emit, lines):
    relay = Relay(args.path, emit)
    if args.human:
        relay.on_revoke = "close"  # as the real relay answers a revoke
        relay.report_limit = None  # a person wants a long result too
    tls = None
    folder = None
    try:
        if args.tls:
            folder = tempfile.mkdtemp(prefix="relay-tls-")
            ca = make_certs(folder, args.cert_name or ["localhost", "127.0.0.1"],
                            args.weak_key)
            tls = tls_context(folder, args.weak_key)
        server = await websockets.serve(
            relay.handle, "127.0.0.1", args.port, ssl=tls,
            create_protocol=make_protocol(relay), compression=None,
            max_size=None, ping_interval=None, ping_timeout=None,
            close_timeout=5)
        ready = {"event": "ready", "port": server.sockets[0].getsockname()[1]}
        if tls:
            ready["ca"] = ca
        emit(ready)
        while True:
            line = await lines.get()
            if line is None or line.strip() == "quit":
                break
            line = line.rstrip("\n")
            if not line.strip():
                continue
            if args.human:
                line = human_line(relay, emit, line)
                if line is None:
                    continue
            word = line.split(" ", 1)[0]
            try:
                await relay.command(line)
                emit({"event": "ack", "cmd": word, "ok": True})
            except Exception as e:  # any failure of a command is reported
                emit({"event": "ack", "cmd": word, "ok": False, "error": str(e)})
    finally:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
    # Leave without closing handshakes: a test may have paused a connection.
    sys.stdout.flush()
    os._exit(0)


def human_line(relay, view, line):
    """Turns a person's line into a command; a tool name becomes a call.
    Returns None when there is nothing to send."""
    word, _, rest = line.strip().partition(" ")
    if word == "help":
        print(HUMAN_HELP + COMMANDS, flush=True)
        return None
    if word.startswith("@") or hasattr(relay, "cmd_" + word):
        if word == "call":
            parts = rest.split(" ", 2)
            if len(parts) >= 2:
                view.called(parts[0], parts[1])
        elif word == "cancel":
            if not rest.strip():
                say("usage: " + USAGE["cancel"] + "   (the id its call line "
                    "showed, such as r1)")
                return None
            view.cancelling = rest.strip()
        return line
    if word not in TOOLS:
        say(f"not sent: {shown(word)} is not a tool; the tools: "
            + ", ".join(TOOLS))
        say('"help" lists the relay\'s commands')
        return None
    rest = rest.strip() or "{}"
    problem = json_problem(rest)
    if problem:
        say(f"not sent: the arguments are not JSON: {problem}")
        say('write them as one JSON object, e.g. find_files {"extension":"pdf"}')
        return None
    relay.rids += 1
    rid = f"r{relay.rids}"
    say(f"calling {shown(word)} as {rid}")
    view.called(rid, word)
    return f"call {rid} {word} {rest}"


def json_problem(text):
    """Why `text` is not one JSON value, or "" when it is."""
    def constant(name):
        raise ValueError(f"{name} is not JSON")
    try:
        json.loads(text, parse_constant=constant)
    except json.JSONDecodeError as e:
        return f"{e.msg} at column {e.colno}"
    except ValueError as e:
        return str(e)
    return ""


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, epilog=COMMANDS,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=None,
                        help="port to listen on (tests: any free port; "
                        "--human: 8765)")
    parser.add_argument("--path", default="/device",
                        help="the path that accepts connections")
    parser.add_argument("--tls", action="store_true",
                        help="serve TLS with a CA made for this run")
    parser.add_argument("--cert-name", action="append",
                        help="a name the server certificate holds (repeat; "
                        "default localhost and 127.0.0.1)")
    parser.add_argument("--weak-key", action="store_true",
                        help="with --tls: give the server a 1024-bit RSA key")
    parser.add_argument("--human", action="store_true",
                        help="let a person call tools from the keyboard")
    args = parser.parse_args()
    if args.port is None:
        args.port = 8765 if args.human else 0
    sys.stdout.reconfigure(encoding="utf-8")

    if args.human:
        emit = HumanView()
    else:
        def emit(event):
            print(json.dumps(event, ensure_ascii=False), flush=True)

    loop = asyncio.new_event_loop()
    lines = asyncio.Queue()

    def read_stdin():
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line)
        loop.call_soon_threadsafe(lines.put_nowait, None)

    threading.Thread(target=read_stdin, daemon=True).start()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lines.put_nowait, None)
    try:
        loop.run_until_complete(serve(args, emit, lines))
    finally:
        loop.close()


if __name__ == "__main__":
    main()
