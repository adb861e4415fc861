#!/usr/bin/python3
"""A TCP relay that fails as real networks do, for tests.

It listens on 127.0.0.1 and passes every connection on to 127.0.0.1:UPSTREAM
(the test relay, relay.py), byte for byte, until told to misbehave. It speaks
to the test the way relay.py does, so the same driver runs both: every event is
one JSON object on its own line of standard output, the first being
{"event":"ready","port":P}, and every command line on standard input is
answered with {"event":"ack","cmd":WORD,"ok":true} once carried out (or "ok"
false and an "error").

Commands (each acts on the links open at the time; later links pass normally):
  upstream PORT   pass later links on to this port
  silent          pass nothing more either way and close nothing, as after a
                  laptop's sleep or a change of network
  stopread        stop reading from the agent, so its writes fill the buffers
                  and then wait
  drip BPS        pass the agent's bytes on at BPS bytes a second
  cut N           pass N more bytes to the agent on the newest link, then
                  reset both sides (RST, no FIN)
  restart MS      stop listening, reset every link, and listen again on the
                  same port after MS milliseconds, as a relay that restarts
  quit            stop
Events: ready, accept (id), upstream (id, ok), end (id), listening, ack.

The listening socket has small buffers (--buffer bytes, 4096 by default), so
that a reader that slows down is felt by the writer after a few kilobytes.
"""

import argparse
import asyncio
import json
import socket
import struct
import sys


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def reset(writer):
    """Ends a connection with RST: SO_LINGER with a zero time, then close."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                            struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


class Link:
    def __init__(self, proxy, ident, agent_reader, agent_writer):
        self.proxy = proxy
        self.id = ident
        self.agent_reader = agent_reader
        self.agent_writer = agent_writer
        self.relay_writer = None
        self.silent = False
        self.drip = None      # bytes a second from the agent, or None
        self.cut_left = None  # bytes still to pass to the agent, or None
        self.reading = asyncio.Event()
        self.reading.set()
        self.ended = False

    async def run(self):
        try:
            relay_reader, self.relay_writer = await asyncio.open_connection(
                "127.0.0.1", self.proxy.upstream)
        except OSError:
            emit(event="upstream", id=self.id, ok=False)
            self.end(hard=False)
            return
        emit(event="upstream", id=self.id, ok=True)
        await asyncio.gather(self.from_agent(), self.to_agent(relay_reader))
        self.end(hard=False)

    async def from_agent(self):
        while not self.ended:
            await self.reading.wait()
            size = 65536
            if self.drip is not None:
                size = max(1, self.drip // 10)
            try:
                data = await self.agent_reader.read(size)
            except OSError:
                data = b""
            if not data:
                break
            if self.silent:
                continue
            self.relay_writer.write(data)
            if self.drip is not None:
                await asyncio.sleep(len(data) / self.drip)
        self.end(hard=False)

    async def to_agent(self, relay_reader):
        while not self.ended:
            try:
                data = await relay_reader.read(65536)
            except OSError:
                data = b""
            if not data:
                break
            if self.silent:
                continue
            if self.cut_left is not None:
                self.agent_writer.write(data[:self.cut_left])
                self.cut_left -= min(len(data), self.cut_left)
                if self.cut_left == 0:
                    await self.agent_writer.drain()
                    self.end(hard=True)
                    return
                continue
            self.agent_writer.write(data)
        self.end(hard=False)

    def end(self, hard):
        if self.ended:
            return
        self.ended = True
        self.reading.set()
        for w in (self.agent_writer, self.relay_writer):
            if w is None:
                continue
            if hard:
                reset(w)
            else:
                w.close()
        self.proxy.links.pop(self.id, None)
        emit(event="end", id=self.id)


class Proxy:
    def __init__(self, upstream, buffer):
        self.upstream = upstream
        self.buffer = buffer
        self.links = {}
        self.next_id = 1
        self.server = None
        self.port = 0

    async def listen(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Accepted sockets inherit these, and the window they offer with them.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.buffer)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.buffer)
        sock.bind(("127.0.0.1", self.port))
        self.port = sock.getsockname()[1]
        self.server = await asyncio.start_server(self.accept, sock=sock)

    async def accept(self, reader, writer):
        link = Link(self, self.next_id, reader, writer)
        self.next_id += 1
        self.links[link.id] = link
        emit(event="accept", id=link.id)
        await link.run()

    async def command(self, line):
        word, _, rest = line.partition(" ")
        links = list(self.links.values())
        if word == "upstream":
            self.upstream = int(rest)
        elif word == "silent":
            for link in links:
                link.silent = True
        elif word == "stopread":
            for link in links:
                link.reading.clear()
        elif word == "drip":
            for link in links:
                link.drip = int(rest)
        elif word == "cut":
            if not links:
                raise ValueError("no link")
            links[-1].cut_left = int(rest)
        elif word == "restart":
            self.server.close()
            for link in links:
                link.end(hard=True)
            await asyncio.sleep(int(rest) / 1000)
            await self.listen()
            emit(event="listening")
        elif word == "quit":
            emit(event="ack", cmd=word, ok=True)
            sys.exit(0)
        else:
            raise ValueError("unknown command: " + word)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--buffer", type=int, default=4096)
    args = parser.parse_args()
    proxy = Proxy(args.upstream, args.buffer)
    await proxy.listen()
    emit(event="ready", port=proxy.port)

    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(
        lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    while True:
        line = await stdin.readline()
        if not line:
            return
        line = line.decode().strip()
        if not line:
            continue
        word = line.split(" ", 1)[0]
        try:
            await proxy.command(line)
            emit(event="ack", cmd=word, ok=True)
        except (ValueError, OSError) as e:
            emit(event="ack", cmd=word, ok=False, error=str(e))


if __name__ == "__main__":
    asyncio.run(main())
