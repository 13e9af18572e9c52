#!/usr/bin/env python3
"""A small host for the tallowin engine, in plain Python (standard library only).

It does what a captioning application does with the engine: starts it as a
child process, asks which engine and protocol it is ("status"), sends
"start", streams a WAV file as "audio" commands in 100 ms blocks at the pace
of speech (or faster), prints the drafts and finals as they come, ends with
{"cmd":"stop","flush":true} so the last sentence is not lost, and waits for
the engine to exit.

    examples/python_host/host.py --engine build/src/app/tallowin \\
        --models-dir build/fixtures/models \\
        --llama-bin build/deps/bin/llama-server --target-lang fr \\
        build/fixtures/speech/en_two_sentences.wav

The WAV file must be 16 kHz mono 16-bit PCM (ffmpeg -i in.m4a -ac 1 -ar 16000
out.wav makes one). The exit code is the engine's, or 1 when it did not start.
"""

import argparse
import base64
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
import wave

SAMPLE_RATE = 16000
BLOCK_FRAMES = SAMPLE_RATE // 10  # 100 ms
PROTOCOL_VERSION = 1  # the revision of the host protocol this host speaks


def clock(ms):
    """Stream milliseconds as mm:ss.t (h:mm:ss.t from an hour on)."""
    tenths = max(ms, 0) // 100
    seconds, tenth = divmod(tenths, 10)
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    if hours:
        return f"{hours}:{minutes:02d}:{seconds:02d}.{tenth}"
    return f"{minutes:02d}:{seconds:02d}.{tenth}"


def printable(text):
    """Control characters (line breaks, terminal escapes) become spaces."""
    return "".join(" " if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in text)


class Display:
    """Finals as lines; drafts redrawn on one line at a terminal, else one
    line each."""

    def __init__(self, out=sys.stdout):
        self.out = out
        self.terminal = out.isatty()
        self.draft_shown = False
        self.lock = threading.Lock()

    def _clear_draft(self):
        if self.draft_shown:
            self.out.write("\r\x1b[K")
            self.draft_shown = False

    def draft(self, text):
        with self.lock:
            if self.terminal:
                width = shutil.get_terminal_size().columns - 1
                self.out.write("\r" + printable(text)[-width:] + "\x1b[K")
                self.draft_shown = True
            else:
                self.out.write("(draft) " + printable(text) + "\n")
            self.out.flush()

    def final(self, event):
        with self.lock:
            self._clear_draft()
            span = f"[{clock(event['startMs'])} - {clock(event['endMs'])}] "
            speaker = event.get("speakerId")
            line = span + (printable(speaker) + ": " if speaker else "") + printable(event["sourceText"])
            self.out.write(line + "\n")
            if event.get("translatedText"):
                self.out.write(" " * len(span) + printable(event["translatedText"]) + "\n")
            self.out.flush()

    def note(self, text):
        with self.lock:
            self._clear_draft()
            print(text, file=sys.stderr, flush=True)


class Engine:
    """The engine as a child process: commands go in as JSON lines, events
    come out as JSON lines, read on a thread of their own."""

    def __init__(self, argv, display):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.display = display
        self.replies = queue.Queue()  # the events the main thread waits for
        self.finals = 0
        self.reader = threading.Thread(target=self._read_events, daemon=True)
        self.reader.start()

    def send(self, command):
        try:
            self.process.stdin.write((json.dumps(command) + "\n").encode())
            self.process.stdin.flush()
            return True
        except (BrokenPipeError, OSError):
            return False  # the engine has gone; its exit code tells why

    def wait_for(self, types, timeout):
        """The next event of one of `types` (an "error" ends the wait too),
        or None after `timeout` seconds or at the end of the engine's
        output."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                event = self.replies.get(timeout=left)
            except queue.Empty:
                return None
            if event is None or event["type"] in types or event["type"] == "error":
                return event

    def finish(self, timeout):
        """Closes the engine's input and waits for its exit code."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.reader.join(timeout)
        return code

    def _read_events(self):
        for raw in self.process.stdout:
            try:
                event = json.loads(raw)
            except ValueError:
                self.display.note("not a JSON line from the engine: " + raw.decode(errors="replace").rstrip())
                continue
            kind = event.get("type")
            if kind == "draft":
                self.display.draft(event.get("sourceText", ""))
            elif kind == "final":
                self.finals += 1
                self.display.final(event)
            elif kind == "error":
                self.display.note(f"engine error {event.get('code')}: {event.get('message')}")
            if kind in ("status", "ready", "error", "flushed"):
                self.replies.put(event)
        self.replies.put(None)


def read_pcm16(path):
    with wave.open(path, "rb") as wav:
        if (wav.getnchannels(), wav.getsampwidth(), wav.getframerate()) != (1, 2, SAMPLE_RATE):
            raise ValueError(f"{path}: needs 16 kHz mono 16-bit PCM "
                             f"(ffmpeg -i {path} -ac 1 -ar 16000 out.wav converts it)")
        return wav.readframes(wav.getnframes())


def stream_audio(engine, pcm, speed):
    """Sends the audio in 100 ms blocks, `speed` times real time (0: as fast
    as the engine takes it)."""
    block_bytes = BLOCK_FRAMES * 2
    started = time.monotonic()
    for index, offset in enumerate(range(0, len(pcm), block_bytes)):
        block = pcm[offset:offset + block_bytes]
        if not engine.send({"cmd": "audio", "pcm16Base64": base64.b64encode(block).decode()}):
            return False
        if speed > 0:
            due = started + (index + 1) * 0.1 / speed
            time.sleep(max(0.0, due - time.monotonic()))
    return True


def start_command(args):
    command = {"cmd": "start", "modelsDir": args.models_dir, "targetLang": args.target_lang,
               "threads": args.threads, "enableTranslation": not args.no_translation}
    if args.llama_bin:
        command["llamaBin"] = args.llama_bin
    return command


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("wav", help="16 kHz mono 16-bit PCM WAV file to caption")
    parser.add_argument("--engine", default=shutil.which("tallowin"),
                        help="the tallowin executable (default: tallowin on PATH)")
    parser.add_argument("--models-dir", required=True, help="folder with the models")
    parser.add_argument("--llama-bin", help="llama-server executable, for translation")
    parser.add_argument("--target-lang", default="en", help="translation target (default en)")
    parser.add_argument("--no-translation", action="store_true", help="captions only")
    parser.add_argument("--threads", type=int, default=4, help="engine threads (default 4)")
    parser.add_argument("--speed", type=float, default=1.0,
                        help="times real time to stream the audio at (default 1; 0: no pacing)")
    parser.add_argument("--start-timeout", type=float, default=120.0,
                        help="seconds to wait for the engine to be ready (default 120)")
    return parser.parse_args()


def main():
    args = parse_args()
    if not args.engine or not os.path.exists(args.engine):
        sys.exit("no tallowin executable: pass --engine PATH")
    try:
        pcm = read_pcm16(args.wav)
    except (OSError, EOFError, ValueError, wave.Error) as error:
        sys.exit(str(error))

    display = Display()
    engine = Engine([args.engine], display)
    # Which engine is this? "status" is answered before "start" too.
    status = engine.wait_for(("status",), 10) if engine.send({"cmd": "status"}) else None
    if status and status.get("type") == "status":
        protocol = status.get("protocolVersion")
        display.note(f"engine {status.get('version', 'of unknown version')}, host protocol {protocol}")
        if isinstance(protocol, int) and protocol > PROTOCOL_VERSION:
            display.note(f"this host speaks protocol {PROTOCOL_VERSION}: some keys may mean something else")

    ready = engine.wait_for(("ready",), args.start_timeout) if engine.send(start_command(args)) else None
    if not ready or ready["type"] != "ready":
        display.note("the engine did not start")
        engine.finish(10)
        return 1

    try:
        stream_audio(engine, pcm, args.speed)
        # The flush finishes the sentence in progress before the engine exits.
        engine.send({"cmd": "stop", "flush": True})
    except KeyboardInterrupt:
        engine.send({"cmd": "stop"})
    code = engine.finish(120)
    display.note(f"{engine.finals} finals; the engine exited with {code}")
    return code


if __name__ == "__main__":
    sys.exit(main())
