#!/usr/bin/python3
"""Soak run of the engine binary: hours of audio through stdio mode as the
host application sends it, watching whether the process stays flat.

The audio is the generated test speech and silence on two tracks (the far
side on the system track, the local user on the mic track), with
re-recognition, speakers and translation on. Translation goes to the
scripted stand-in for llama-server (tools/testing/scripted_llama_server.py).
Half-way through, the translation server is killed; the engine launches a
new one by itself, and the run reports how long until finals were
translated again.

Every --every seconds of audio it prints one row: audio fed, wall time,
resident memory (and its peak), open descriptors, threads, child processes,
finals so far and the queue depth the last metrics reported. At the end: the
finals count, whether the final ids of each run were consecutive, the error
codes seen, and how the resident memory moved after the first minutes.

With --burst-mb 100,400 it first sends one "audio" line of each size (Base64
text, decoded but ignored before "start") and reports the resident memory
before, at the peak and after each.

Usage (after scripts/test.sh, which builds the engine and the fixtures):
  scripts/soak.py --hours 2 --speed 20        # 2 h of audio, 20x real time
  scripts/soak.py --hours 0.05 --speed 0      # a short run, fed at once
  scripts/soak.py --burst-mb 100,400 --hours 0
"""

import argparse
import base64
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 16000
BLOCK = 1600  # 100 ms, as the host sends it


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return w.readframes(w.getnframes())


def silence(seconds):
    return bytes(2 * int(seconds * RATE))


def proc_status(pid):
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        pass
    return fields


def kib(fields, key):
    return int(fields.get(key, "0 kB").split()[0])


def descendants(pid):
    """Process ids below `pid` (its watchdogs and servers)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        ppid = proc_status(int(entry)).get("PPid")
        if ppid:
            children.setdefault(int(ppid), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


class Engine:
    """The engine in stdio mode; a reader thread collects its events."""

    def __init__(self, exe, env):
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.lock = threading.Lock()
        self.events = []
        self.finals = []  # (run, id)
        self.translated_at = []  # monotonic times of finals with a translation
        self.untranslated_at = []  # ... and without one
        self.errors = {}
        self.run = 0
        self.queue_depth = 0
        self.bad_lines = 0
        self.reader = threading.Thread(target=self.read_events, daemon=True)
        self.reader.start()
        self.stderr = b""
        self.err_reader = threading.Thread(target=self.read_stderr, daemon=True)
        self.err_reader.start()

    def read_events(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line.decode("utf-8"))
            except ValueError:
                self.bad_lines += 1
                continue
            with self.lock:
                kind = event.get("type")
                if kind == "ready":
                    self.run += 1
                elif kind == "final":
                    self.finals.append((self.run, event.get("utteranceId")))
                    if event.get("translatedText"):
                        self.translated_at.append(time.monotonic())
                    else:
                        self.untranslated_at.append(time.monotonic())
                elif kind == "metrics":
                    self.queue_depth = event.get("queueDepth", 0)
                elif kind == "error":
                    code = event.get("code", "")
                    self.errors[code] = self.errors.get(code, 0) + 1
                self.events.append(kind)

    def read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def send(self, command):
        self.send_line(json.dumps(command, separators=(",", ":")))

    def send_line(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def count(self, kind):
        with self.lock:
            return self.events.count(kind)

    def wait_for(self, kind, count, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.count(kind) >= count:
                return True
            time.sleep(0.05)
        return False


def sample(pid):
    st = proc_status(pid)
    try:
        fds = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        fds = -1
    return {"rss": kib(st, "VmRSS") / 1024.0, "hwm": kib(st, "VmHWM") / 1024.0,
            "threads": int(st.get("Threads", "0")), "fds": fds,
            "children": len(descendants(pid))}


def bursts(engine, sizes_mb):
    print("burst: one 'audio' line of Base64 text before 'start' (MiB resident)")
    print("%8s %10s %10s %10s" % ("line MB", "before", "peak", "after"))
    def answered_ping():
        # The answer to a ping comes after every line sent before it was
        # handled.
        errors = engine.count("error")
        engine.send_line('{"cmd":"ping"}')
        engine.wait_for("error", errors + 1, 600)

    for size in sizes_mb:
        answered_ping()
        before = sample(engine.proc.pid)
        engine.send_line('{"cmd":"audio","pcm16Base64":"' + "A" * (size << 20) + '"}')
        answered_ping()
        after = sample(engine.proc.pid)
        print("%8d %10.1f %10.1f %10.1f" % (size, before["rss"], after["hwm"], after["rss"]))


def soak_audio(seconds, rnd):
    """Blocks of (system, mic) PCM16: speech of the far side and of the
    local user in turns, with silences between."""
    speech = os.path.join(ROOT, "build", "fixtures", "speech")
    far = [read_wav(os.path.join(speech, n)) for n in
           ("en_two_sentences.wav", "two_voices_with_pause.wav", "f3_other_sentence.wav")]
    mine = read_wav(os.path.join(speech, "m3_other_sentence.wav"))
    fed = 0.0
    while fed < seconds:
        if rnd.random() < 0.6:
            system, mic = rnd.choice(far), None
        else:
            system, mic = None, mine
        talk = system if system is not None else mic
        pause = silence(rnd.uniform(1.0, 6.0))
        quiet = bytes(len(talk))
        system_track = (system if system is not None else quiet) + pause
        mic_track = (mic if mic is not None else quiet) + pause
        for at in range(0, len(system_track), 2 * BLOCK):
            yield system_track[at:at + 2 * BLOCK], mic_track[at:at + 2 * BLOCK]
        fed += len(system_track) / 2.0 / RATE


def start_command(args):
    return {"cmd": "start", "modelsDir": os.path.join(ROOT, "build", "fixtures", "models"),
            "llamaBin": os.path.join(ROOT, "tools", "testing", "scripted_llama_server.py"),
            "threads": args.threads, "targetLang": "fr", "enableTranslation": True,
            "enableDraftTranslation": True, "enableRefinement": True, "enableDiarization": True,
            "hotwords": ["Tallowin"], "glossary": [{"src": "hello", "tgt": "bonjour"}]}


def kill_translation_server(engine):
    for pid in descendants(engine.proc.pid):
        if "scripted_llama_server.py" in cmdline(pid):
            os.kill(pid, signal.SIGKILL)
            return pid
    return None


def consecutive(finals):
    """Per run: whether the final ids are 1, 2, 3, ... and how many are
    missing or out of order."""
    by_run = {}
    for run, ident in finals:
        by_run.setdefault(run, []).append(ident)
    report = []
    for run, ids in sorted(by_run.items()):
        ordered = all(b == a + 1 for a, b in zip(ids, ids[1:])) and ids[:1] == [1]
        missing = (max(ids) - len(set(ids))) if ids else 0
        report.append((run, len(ids), ordered, missing))
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hours", type=float, default=1.0, help="hours of audio (default 1)")
    parser.add_argument("--speed", type=float, default=10.0,
                        help="times real time; 0 feeds as fast as the engine reads (default 10)")
    parser.add_argument("--every", type=float, default=300.0,
                        help="seconds of audio between rows (default 300)")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--burst-mb", default="", help="e.g. 100,400: burst lines first")
    parser.add_argument("--no-restart", action="store_true",
                        help="do not kill the translation server half-way")
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "src", "app", "tallowin"))
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    env = dict(os.environ)
    engine = Engine(args.exe, env)
    if args.burst_mb:
        bursts(engine, [int(x) for x in args.burst_mb.split(",")])
    total = args.hours * 3600.0
    if total > 0:
        soak(engine, args, total)
    engine.send({"cmd": "stop"})
    engine.proc.stdin.close()
    code = engine.proc.wait(timeout=120)
    engine.reader.join(timeout=10)
    engine.err_reader.join(timeout=10)
    print("exit code %d, stderr %d bytes, lines that were not JSON: %d"
          % (code, len(engine.stderr), engine.bad_lines))


def soak(engine, args, total):
    engine.send(start_command(args))
    if not engine.wait_for("ready", 1, 120):
        sys.exit("the engine did not get ready")
    rnd = random.Random(args.seed)
    print("%9s %8s %9s %9s %5s %8s %9s %7s %6s" % ("audio h", "wall s", "rss MiB", "peak MiB",
                                                    "fds", "threads", "children", "finals", "queue"))
    rows = []
    began = time.monotonic()
    fed = 0.0
    next_row = 0.0
    restarted = args.no_restart
    killed_at = None
    for system, mic in soak_audio(total, rnd):
        if fed >= next_row:
            s = sample(engine.proc.pid)
            with engine.lock:
                finals, depth = len(engine.finals), engine.queue_depth
            rows.append((fed, s))
            print("%9.3f %8.0f %9.1f %9.1f %5d %8d %9d %7d %6d" % (
                fed / 3600.0, time.monotonic() - began, s["rss"], s["hwm"], s["fds"],
                s["threads"], s["children"], finals, depth), flush=True)
            next_row += args.every
        if not restarted and fed >= total / 2:
            killed_at = time.monotonic()
            killed = kill_translation_server(engine)
            print("-- killed the translation server (pid %s); the engine relaunches it" % killed,
                  flush=True)
            restarted = True
        engine.send({"cmd": "audio",
                     "sysPcm16Base64": base64.b64encode(system).decode(),
                     "micPcm16Base64": base64.b64encode(mic).decode()})
        fed += len(system) / 2.0 / RATE
        if args.speed > 0:
            ahead = fed / args.speed - (time.monotonic() - began)
            if ahead > 0:
                time.sleep(ahead)
    # Let the worker finish what is queued before the last row.
    settle = time.monotonic() + 120
    last = -1
    while time.monotonic() < settle:
        time.sleep(2)
        now = engine.count("final")
        if now == last:
            break
        last = now
    s = sample(engine.proc.pid)
    rows.append((fed, s))
    print("%9.3f %8.0f %9.1f %9.1f %5d %8d %9d %7d %6s  (settled)" % (
        fed / 3600.0, time.monotonic() - began, s["rss"], s["hwm"], s["fds"], s["threads"],
        s["children"], engine.count("final"), "-"))

    print("finals: %d" % engine.count("final"))
    for run, count, ordered, missing in consecutive(engine.finals):
        print("run %d: %d finals, ids consecutive from 1: %s (ids without a final: %d)"
              % (run, count, "yes" if ordered else "NO", missing))
    print("errors: %s" % (dict(engine.errors) or "none"))
    if killed_at is not None:
        with engine.lock:
            # A final whose translation finished just before the kill can
            # arrive after it: count from the first final the kill left bare.
            bare = [t for t in engine.untranslated_at if t > killed_at]
            since = bare[0] if bare else killed_at
            again = [t for t in engine.translated_at if t > since]
        print("translated again after the kill: %s" % (
            "%.1f s later (wall)" % (again[0] - killed_at) if again else "NO"))
    later = [s["rss"] for fed, s in rows if fed >= min(600.0, total / 4)]
    if len(later) >= 2:
        print("resident memory after the first %.0f min of audio: %.1f to %.1f MiB (%+.1f MiB "
              "from first to last row)" % (min(600.0, total / 4) / 60.0, min(later), max(later),
                                           later[-1] - later[0]))


if __name__ == "__main__":
    main()
