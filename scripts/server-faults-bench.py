#!/usr/bin/python3
"""Model-server faults against the real llama-server, timed.

Runs the engine in stdio mode as a live host would (speech fed in 100 ms
blocks at the speed of speech, draft translation off) with the real
llama-server on the generated tiny models, and does to each model server
what a working day can do.

The translation server (translation into French):

  1. nothing (baseline);
  2. SIGSTOP: the server hangs;
  3. SIGCONT: it answers again;
  4. SIGKILL: it crashes;
  5. SIGKILL of its watchdog, then SIGSTOP of the next watchdog followed by
     the host's "stop": the orphan checks.

Prints finals per minute during the hang against the baseline, the time
from the server answering again (and from its crash) to the first
translated final, and how long the server outlives its watchdog.

The high-accuracy speech server (tier "high", translation off, dropped
notices on):

  1. nothing (baseline);
  2. SIGSTOP: the server hangs while speech goes on, then the host flushes;
  3. SIGCONT: it answers again.

Prints finals per minute during the hang against the baseline, the time
from the hang to the first final and the longest wait of a final, the
flush's duration with the committed utterances against those finished (a
final or a dropped notice), and the time from the server answering again
to the first re-recognised final.

Usage (after `bash scripts/test.sh` or the fixtures target):
  scripts/server-faults-bench.py [--engine build/src/app/tallowin]
      [--server translation|asr-high|both] [--phase-seconds 40]
      [--llama-bin ...] [--models-dir ...]
"""

import argparse
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse_args():
    build = os.path.join(ROOT, "build")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", default=os.path.join(build, "src/app/tallowin"))
    parser.add_argument("--llama-bin", default=os.path.join(build, "deps/bin/llama-server"))
    parser.add_argument("--models-dir", default=os.path.join(build, "fixtures/models"))
    parser.add_argument("--speech", default=os.path.join(build, "fixtures/speech/m3_other_sentence.wav"))
    parser.add_argument("--server", choices=("translation", "asr-high", "both"), default="both",
                        help="which model server to put through its faults")
    parser.add_argument("--phase-seconds", type=float, default=40.0)
    parser.add_argument("--wait-seconds", type=float, default=90.0,
                        help="longest wait for a translated final or a process to go")
    parser.add_argument("--verbose", action="store_true", help="list every final and error with its time")
    return parser.parse_args()


def read_pcm16(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != 16000 or w.getnchannels() != 1 or w.getsampwidth() != 2:
            sys.exit("%s: need 16 kHz mono PCM16" % path)
        return w.readframes(w.getnframes())


def children(pid):
    """Children of every thread of `pid`."""
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def running(pid):
    """A live process (a zombie's command line is empty)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return bool(f.read())
    except OSError:
        return False


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


class Session:
    """The engine driven as a live host: a feeder thread sends the sentence
    over and over at the speed of speech, a reader thread keeps every event
    with the time it arrived."""

    def __init__(self, args, start_members):
        self.proc = subprocess.Popen([args.engine], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.events = []  # (monotonic time, event)
        self.lock = threading.Lock()
        self.feeding = threading.Event()
        self.write_lock = threading.Lock()
        self.started = time.monotonic()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        start = {"cmd": "start", "modelsDir": args.models_dir, "llamaBin": args.llama_bin,
                 "targetLang": "fr", "threads": 2, "enableDraftTranslation": False}
        start.update(start_members)
        self.send(start)
        if not self.wait_event(lambda e: e["type"] in ("ready", "error"), 120):
            sys.exit("no ready from the engine")
        if self.events[-1][1]["type"] != "ready":
            sys.exit("engine failed to start: %s" % json.dumps(self.events[-1][1]))
        speech = read_pcm16(args.speech)
        self.loop = speech + bytes(2 * 16000 * 3 // 2)  # 1.5 s of silence after each sentence
        self.feeder = threading.Thread(target=self._feed, daemon=True)
        self.feeder.start()

    def send(self, command):
        with self.write_lock:
            self.proc.stdin.write((json.dumps(command) + "\n").encode())
            self.proc.stdin.flush()

    def _read(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append((time.monotonic(), event))

    def _feed(self):
        block = 3200  # 100 ms of PCM16
        due = time.monotonic()
        at = 0
        while self.proc.poll() is None:
            if not self.feeding.is_set():
                self.feeding.wait(0.1)
                due = time.monotonic()
                continue
            piece = self.loop[at:at + block]
            at = (at + block) % len(self.loop)
            try:
                self.send({"cmd": "audio", "pcm16Base64": base64.b64encode(piece).decode()})
            except (BrokenPipeError, ValueError):
                return
            due += 0.1
            time.sleep(max(0.0, due - time.monotonic()))

    def wait_event(self, match, timeout, since=0.0):
        def found():
            with self.lock:
                return any(t >= since and match(e) for t, e in self.events)
        return wait_until(found, timeout)

    def first(self, match, since):
        with self.lock:
            for t, e in self.events:
                if t >= since and match(e):
                    return t
        return None

    def finals(self, since, until):
        with self.lock:
            return [e for t, e in self.events if since <= t < until and e["type"] == "final"]

    def of_type(self, kind, since=0.0, until=float("inf")):
        with self.lock:
            return [(t, e) for t, e in self.events if since <= t < until and e["type"] == kind]

    def errors(self):
        with self.lock:
            return [e["code"] for _, e in self.events if e["type"] == "error"]

    def ask(self, command, answer, timeout):
        """Sends `command` and returns the first `answer` event after it (or None)."""
        asked = time.monotonic()
        self.send(command)
        if not self.wait_event(lambda e: e["type"] == answer, timeout, asked):
            return None
        return next(e for t, e in self.of_type(answer, asked))

    def close(self, timeout=30):
        """Ends the engine if it still runs: end of input, then SIGKILL."""
        self.feeding.clear()
        if self.proc.poll() is None:
            try:
                with self.write_lock:
                    self.proc.stdin.close()
                self.proc.wait(timeout)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()

    def watchdog_and_server(self):
        for watchdog in children(self.proc.pid):
            servers = children(watchdog)
            if servers:
                return watchdog, servers[0]
        return None, None


def server_address(pid):
    """Where a server takes requests, from its command line: a socket path,
    or ("127.0.0.1", port)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
        host = args[args.index(b"--host") + 1].decode()
        if host.endswith(".sock"):
            return host
        return ("127.0.0.1", int(args[args.index(b"--port") + 1]))
    except (OSError, ValueError, IndexError):
        return None


def healthy(address):
    family = socket.AF_UNIX if isinstance(address, str) else socket.AF_INET
    try:
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.settimeout(1.0)
            s.connect(address)
            s.sendall(b"GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def time_to_new_healthy_server(session, old_server, since, timeout):
    """Seconds until a server other than `old_server` answers /health."""
    def relaunched():
        _, server = session.watchdog_and_server()
        address = server_address(server) if server not in (None, old_server) else None
        return address is not None and healthy(address)
    return time.monotonic() - since if wait_until(relaunched, timeout) else None


def translated(event):
    return event["type"] == "final" and bool(event.get("translatedText"))


def per_minute(finals, seconds):
    return 60.0 * len(finals) / seconds


def run_phase(session, seconds):
    began = time.monotonic()
    time.sleep(seconds)
    return session.finals(began, time.monotonic())


def time_to_translated_final(session, since, timeout):
    """Seconds until the first translated final, and how many finals came
    untranslated before it (0: the first final that could be translated was)."""
    if not session.wait_event(translated, timeout, since):
        return None, len(session.finals(since, time.monotonic()))
    at = session.first(translated, since)
    return at - since, len(session.finals(since, at))


def fmt_recovery(value, timeout):
    seconds, untranslated = value
    if seconds is None:
        return "none within %.0f s (%d finals untranslated)" % (timeout, untranslated)
    return "%.2f s (%d untranslated finals before it)" % (seconds, untranslated)


def fmt_seconds(value, timeout):
    return "none within %.0f s" % timeout if value is None else "%.2f s" % value


def orphan_check_kill(session, timeout):
    """SIGKILL of the watchdog: how long its server lives on."""
    watchdog, server = session.watchdog_and_server()
    if server is None:
        return None, "no server found"
    os.kill(watchdog, signal.SIGKILL)
    killed = time.monotonic()
    gone = wait_until(lambda: not running(server), timeout)
    took = time.monotonic() - killed
    if not gone:
        os.kill(server, signal.SIGKILL)
    return took if gone else None, None


def orphan_check_stop(session, timeout):
    """SIGSTOP of the watchdog, then the host's "stop": engine exit time and
    how long the server lives on."""
    wait_until(lambda: session.watchdog_and_server()[1] is not None, timeout)
    watchdog, server = session.watchdog_and_server()
    if server is None:
        return None, None, "no server found"
    os.kill(watchdog, signal.SIGSTOP)
    session.feeding.clear()
    asked = time.monotonic()
    session.send({"cmd": "stop"})
    try:
        session.proc.wait(timeout)
        exited = time.monotonic() - asked
    except subprocess.TimeoutExpired:
        session.proc.kill()
        exited = None
    gone = wait_until(lambda: not running(server), min(timeout, 20.0))
    took = time.monotonic() - asked
    if not gone:
        os.kill(server, signal.SIGKILL)
    if running(watchdog):
        os.kill(watchdog, signal.SIGKILL)
    return exited, took if gone else None, None


def main():
    args = parse_args()
    for path in (args.engine, args.llama_bin, args.speech):
        if not os.path.exists(path):
            sys.exit("missing %s (build the project and its fixtures first)" % path)
    print("engine %s, llama-server %s, phases of %.0f s" % (args.engine, args.llama_bin, args.phase_seconds))
    runs = [("translation", {}, measure_translation),
            ("asr-high", {"tier": "high", "enableTranslation": False, "reportDropped": True, "sourceLang": "en"},
             measure_asr_high)]
    for name, members, measure in runs:
        if args.server not in (name, "both"):
            continue
        print("\n%s server:" % name)
        session = Session(args, members)
        try:
            measure(args, session)
        finally:
            session.close()


def print_events(session, marks):
    marks = sorted(marks, key=lambda mark: mark[1])
    with session.lock:
        lines = [(t, json.dumps(e)[:160]) for t, e in session.events
                 if e["type"] in ("final", "error", "dropped", "flushed")]
    lines += [(t, name) for name, t in marks]
    for t, text in sorted(lines, key=lambda line: line[0]):
        print("  %7.2f s  %s" % (t - session.started, text))


class Hang:
    """A phase of speech as normal, then one with the model server stopped
    (SIGSTOP); the server is left stopped."""

    def __init__(self, session, seconds):
        session.feeding.set()
        self.normal = run_phase(session, seconds)
        _, self.server = session.watchdog_and_server()
        os.kill(self.server, signal.SIGSTOP)
        self.stopped = time.monotonic()
        self.stopped_wall_ms = time.time() * 1000.0
        self.hung = run_phase(session, seconds)


def measure_asr_high(args, session):
    wait = args.wait_seconds
    hang = Hang(session, args.phase_seconds)
    normal, hung, server, stopped, stopped_wall_ms = (hang.normal, hang.hung, hang.server, hang.stopped,
                                                      hang.stopped_wall_ms)
    first_final = session.first(lambda e: e["type"] == "final", stopped)
    down = session.ask({"cmd": "status"}, "status", 10)

    # The host ends the session's speech with a flush while the server still hangs.
    session.feeding.clear()
    flush_asked = time.monotonic()
    flushed = session.ask({"cmd": "flush"}, "flushed", wait)
    flush_s = time.monotonic() - flush_asked if flushed else None
    status = session.ask({"cmd": "status"}, "status", 10) if flushed else None
    finished = {e["utteranceId"] for _, e in session.of_type("final") + session.of_type("dropped")}
    dropped = len(session.of_type("dropped"))

    os.kill(server, signal.SIGCONT)
    resumed = time.monotonic()
    session.feeding.set()
    refined = session.wait_event(lambda e: e["type"] == "final" and e.get("refined"), wait, resumed)
    resume_s = session.first(lambda e: e["type"] == "final" and e.get("refined"), resumed) - resumed \
        if refined else None
    up = session.ask({"cmd": "status"}, "status", 10)

    # The longest a final spoken during the hang waited after its commit.
    waits = [e["tsMs"] - e["committedTsMs"] for e in hung if e["committedTsMs"] >= stopped_wall_ms]
    normal_rate = per_minute(normal, args.phase_seconds)
    hung_rate = per_minute(hung, args.phase_seconds)
    print("finals per minute, normal:            %.1f (%d re-recognised of %d)"
          % (normal_rate, sum(1 for f in normal if f.get("refined")), len(normal)))
    print("finals per minute, server hung:       %.1f (%d re-recognised of %d)"
          % (hung_rate, sum(1 for f in hung if f.get("refined")), len(hung)))
    print("hung / normal:                        %.2f" % (hung_rate / normal_rate if normal_rate else 0.0))
    print("server hangs -> first final:          %s"
          % fmt_seconds(first_final - stopped if first_final else None, args.phase_seconds))
    print("longest commit -> final while hung:   %s" % ("%.2f s" % (max(waits) / 1000.0) if waits else "no final"))
    print("status while hung / after:            asrHigh %s / %s"
          % (down["servers"]["asrHigh"] if down else "?", up["servers"]["asrHigh"] if up else "?"))
    print("flush while hung:                     %s" % fmt_seconds(flush_s, wait))
    if status:
        print("committed / finished at the flush:    %d / %d (%d dropped notices)"
              % (status["utterancesCommitted"], len(finished), dropped))
    else:
        print("committed / finished at the flush:    ? / %d (no flushed)" % len(finished))
    print("server answers again -> re-recognised: %s" % fmt_seconds(resume_s, wait))
    print("errors reported: %s" % (", ".join(session.errors()) or "none"))
    if args.verbose:
        print_events(session, [("SIGSTOP", stopped), ("flush", flush_asked), ("SIGCONT", resumed)])


def measure_translation(args, session):
    wait = args.wait_seconds
    hang = Hang(session, args.phase_seconds)
    normal, hung, server, normal_end = hang.normal, hang.hung, hang.server, hang.stopped
    os.kill(server, signal.SIGCONT)
    resumed = time.monotonic()
    resume_s = time_to_translated_final(session, resumed, wait)

    time.sleep(2)
    _, server = session.watchdog_and_server()
    os.kill(server, signal.SIGKILL)
    crashed = time.monotonic()
    healthy_s = time_to_new_healthy_server(session, server, crashed, wait)
    relaunch_s = time_to_translated_final(session, crashed, wait)

    orphan_wait = min(wait, 20.0)
    time.sleep(2)
    kill_gone_s, kill_note = orphan_check_kill(session, orphan_wait)
    time.sleep(3)
    stop_exit_s, stop_gone_s, stop_note = orphan_check_stop(session, wait)

    normal_rate = per_minute(normal, args.phase_seconds)
    hung_rate = per_minute(hung, args.phase_seconds)
    print("finals per minute, normal:            %.1f (%d translated of %d)"
          % (normal_rate, sum(1 for f in normal if f.get("translatedText")), len(normal)))
    print("finals per minute, server hung:       %.1f (%d translated of %d)"
          % (hung_rate, sum(1 for f in hung if f.get("translatedText")), len(hung)))
    print("hung / normal:                        %.2f" % (hung_rate / normal_rate if normal_rate else 0.0))
    print("server answers again -> translated:   %s" % fmt_recovery(resume_s, wait))
    print("server crash -> new server healthy:   %s" % fmt_seconds(healthy_s, wait))
    print("server crash -> translated again:     %s" % fmt_recovery(relaunch_s, wait))
    print("watchdog SIGKILL -> server gone:      %s" % (kill_note or fmt_seconds(kill_gone_s, orphan_wait)))
    print("watchdog SIGSTOP + stop -> exit:      %s" % (stop_note or fmt_seconds(stop_exit_s, wait)))
    print("watchdog SIGSTOP + stop -> server gone: %s" % (stop_note or fmt_seconds(stop_gone_s, wait)))
    print("errors reported: %s" % (", ".join(session.errors()) or "none"))
    if args.verbose:
        print_events(session, [("SIGSTOP", normal_end), ("SIGCONT", resumed), ("SIGKILL", crashed)])


if __name__ == "__main__":
    main()
