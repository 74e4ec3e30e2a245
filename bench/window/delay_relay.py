"""A TCP relay that puts a one-way delay on everything passing through it,
for a bench where the kernel has no netem queueing discipline: the servers
listen behind it and every program connects to it.

Each chunk read on one side is written to the other side delay seconds
after it arrived, in order, as a path with that one-way delay delivers a
packet. A new connection costs one round trip before its first data goes
on, as TCP's handshake over such a path does (the client's connect() here
returns at once, so its first chunk waits two delays more)."""

import asyncio
import threading

CHUNK = 65536


class DelayRelay:
    """with DelayRelay(("127.0.0.1", 443), ("127.0.0.1", 444), 20): ..."""

    def __init__(self, listen, target, delay_ms):
        self.listen = listen
        self.target = target
        self.delay = delay_ms / 1000
        self._loop = None
        self._thread = None
        self._ready = threading.Event()
        self._error = None

    def __enter__(self):
        self._thread = threading.Thread(target=self._run, name="delay-relay", daemon=True)
        self._thread.start()
        self._ready.wait(10)
        if self._error:
            raise self._error
        return self

    def __exit__(self, *exc):
        if self._loop:
            self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)

    def _run(self):
        self._loop = asyncio.new_event_loop()
        try:
            server = self._loop.run_until_complete(
                asyncio.start_server(self._relay, *self.listen, reuse_address=True))
        except OSError as error:
            self._error = error
            self._ready.set()
            return
        self._ready.set()
        try:
            self._loop.run_forever()
        finally:
            server.close()
            self._loop.close()

    async def _relay(self, client_reader, client_writer):
        loop = asyncio.get_running_loop()
        first_data_at = loop.time() + 3 * self.delay
        try:
            server_reader, server_writer = await asyncio.open_connection(*self.target)
        except OSError:
            client_writer.close()
            return
        try:
            await asyncio.gather(self._pass(client_reader, server_writer, first_data_at),
                                 self._pass(server_reader, client_writer, 0.0))
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            for writer in (client_writer, server_writer):
                writer.close()

    async def _pass(self, reader, writer, not_before):
        """Everything from reader to writer, each chunk delay seconds late."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def read():
            while True:
                try:
                    data = await reader.read(CHUNK)
                except OSError:
                    data = b""
                await queue.put((max(loop.time() + self.delay, not_before), data))
                if not data:
                    return

        async def write():
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        await asyncio.gather(read(), write())
