#!/usr/bin/python3
"""A stand-in for llama-server that speaks its HTTP contract with scripted,
deterministic answers, for engine tests without a real model.

Command line: the llama-server flags the engine passes; only --host, --port
and -m are read (a missing -m file exits 1 at once, as llama-server does). A
--host that ends in ".sock" is a Unix-domain socket to listen on, as for
llama-server; a socket or port that cannot be bound exits 1.

As llama-server with LLAMA_API_KEY in its environment, every request but
GET /health answers 401 unless it carries "Authorization: Bearer <key>" (or
"X-Api-Key: <key>").

  GET  /health                -> 200 {"status":"ok"}
  POST /v1/chat/completions   -> with "stream": true, the reply streamed as
                                 server-sent events (chunked), else one JSON
                                 answer with a transcript (speech requests).

The streamed reply is "[<target>] <source text>", where the source text is
what follows the last blank line of the last user message (the text to
translate at the end of a translation prompt), sent in pieces of
SCRIPTED_LLM_CHUNK_CHARS characters.

Knobs (environment):
  SCRIPTED_LLM_REPLY        fixed reply text instead of the echo
  SCRIPTED_LLM_CHUNK_CHARS  characters per streamed piece (default 4)
  SCRIPTED_LLM_DELAY_MS     pause before each piece (default 0)
  SCRIPTED_LLM_FAIL         "1": every chat request answers 500
  SCRIPTED_LLM_EXIT_AFTER   N: the process exits in the middle of the N-th
                            chat request (after its first streamed piece;
                            before answering a speech request)
  SCRIPTED_LLM_CRASH_MARK   file: exit as SCRIPTED_LLM_EXIT_AFTER says only
                            while this file does not exist, creating it, so
                            that a relaunched server keeps serving
  SCRIPTED_LLM_ERROR_AFTER  N: after N streamed pieces an error payload
                            follows (as llama-server reports a failure),
                            then the rest of the reply regardless
  SCRIPTED_LLM_HEALTH_DELAY_MS  /health answers 503 for this long after start
  SCRIPTED_LLM_LOADING_FILE  /health answers 503 while this file exists
  SCRIPTED_LLM_ASR_TEXT     transcript of speech requests (default "hello world")
  SCRIPTED_LLM_ASR_LANG     language name in the speech answer's reasoning
                            (default "English"; "None" for no speech)
  SCRIPTED_LLM_ASR_RETRY_TEXT  "|"-separated transcripts for successive speech
                            requests that prefill a language (the last one
                            repeats; default: SCRIPTED_LLM_ASR_TEXT); their
                            reasoning names the prefilled language
  SCRIPTED_LLM_ASR_PLAN     ","-separated answers for successive speech
                            requests, the last one repeating: "ok" (the
                            transcript), "none" (language None, no text),
                            "blank" (white space only), "invalid" (not JSON),
                            "nochoices", "nomessage", "status<N>" (an HTTP
                            error), "slow<ms>" (the transcript, that late)
  SCRIPTED_LLM_LOG          file that receives one JSON line per chat request
"""

import json
import os
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STARTED = time.monotonic()
LOCK = threading.Lock()
CHAT_REQUESTS = 0
SPEECH_REQUESTS = 0
RETRY_REQUESTS = 0


def env_int(name, default):
    try:
        return int(os.environ.get(name, ""))
    except ValueError:
        return default


def parse_args(argv):
    host, port, model = "127.0.0.1", 8080, ""
    i = 0
    while i < len(argv):
        if argv[i] in ("--host", "--port", "-m") and i + 1 < len(argv):
            if argv[i] == "--host":
                host = argv[i + 1]
            elif argv[i] == "--port":
                port = int(argv[i + 1])
            else:
                model = argv[i + 1]
            i += 2
        else:
            i += 1
    return host, port, model


def crash_now():
    """Whether a scripted crash may happen in this process (at most once
    per mark file)."""
    mark = os.environ.get("SCRIPTED_LLM_CRASH_MARK")
    if not mark:
        return True
    try:
        fd = os.open(mark, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
    except FileExistsError:
        return False
    os.close(fd)
    return True


def source_text(messages):
    for message in reversed(messages):
        if message.get("role") == "user" and isinstance(message.get("content"), str):
            content = message["content"]
            return content.rsplit("\n\n", 1)[-1]
    return ""


def target_name(messages):
    for message in reversed(messages):
        content = message.get("content")
        if message.get("role") == "user" and isinstance(content, str):
            marker = "into "
            at = content.rfind(marker)
            if at >= 0:
                rest = content[at + len(marker):]
                for stop in (",", ".", "\n"):
                    rest = rest.split(stop, 1)[0]
                return rest.strip()
            return ""
    return ""


def key_accepted(headers):
    key = os.environ.get("LLAMA_API_KEY")
    if not key:
        return True
    given = headers.get("Authorization") or headers.get("X-Api-Key") or ""
    if given.startswith("Bearer "):
        given = given[len("Bearer "):]
    return given in [k for k in key.split(",") if k]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def address_string(self):
        return "local"  # a Unix-domain socket has no peer address

    def send_json(self, status, value):
        self.send_raw(status, json.dumps(value).encode())

    def refuse_without_key(self):
        """Answers 401 (true) when the request lacks the server's key."""
        if key_accepted(self.headers):
            return False
        self.send_json(401, {"error": {"message": "Invalid API Key", "type": "authentication_error",
                                       "code": 401}})
        return True

    def do_GET(self):
        if self.path not in ("/health", "/v1/health") and self.refuse_without_key():
            return
        if self.path != "/health":
            self.send_json(404, {"error": {"message": "not found"}})
            return
        delay = env_int("SCRIPTED_LLM_HEALTH_DELAY_MS", 0) / 1000.0
        loading = os.environ.get("SCRIPTED_LLM_LOADING_FILE")
        if time.monotonic() - STARTED < delay or (loading and os.path.exists(loading)):
            self.send_json(503, {"error": {"message": "Loading model"}})
        else:
            self.send_json(200, {"status": "ok"})

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def send_raw(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def answer_speech(self, messages):
        global SPEECH_REQUESTS, RETRY_REQUESTS
        prefill = ""
        for message in messages:
            if message.get("role") == "assistant" and isinstance(message.get("content"), str):
                prefill = message["content"].split("<asr_text>", 1)[0]
        with LOCK:
            SPEECH_REQUESTS += 1
            number = SPEECH_REQUESTS
            if prefill:
                RETRY_REQUESTS += 1
                retry_number = RETRY_REQUESTS
        plan = [p.strip() for p in os.environ.get("SCRIPTED_LLM_ASR_PLAN", "ok").split(",")]
        kind = plan[min(number, len(plan)) - 1]
        text = os.environ.get("SCRIPTED_LLM_ASR_TEXT", "hello world")
        reasoning = "language " + os.environ.get("SCRIPTED_LLM_ASR_LANG", "English")
        if prefill:
            retries = os.environ.get("SCRIPTED_LLM_ASR_RETRY_TEXT", text).split("|")
            text = retries[min(retry_number, len(retries)) - 1]
            reasoning = prefill
        try:
            if kind.startswith("slow"):
                time.sleep(int(kind[4:]) / 1000.0)
            if kind.startswith("status"):
                self.send_json(int(kind[6:]), {"error": {"message": "scripted failure"}})
            elif kind == "invalid":
                self.send_raw(200, b"<html>not json</html>")
            elif kind == "nochoices":
                self.send_json(200, {"choices": []})
            elif kind == "nomessage":
                self.send_json(200, {"choices": [{"text": text}]})
            elif kind == "none":
                self.send_json(200, {"choices": [{"message": {
                    "content": "", "reasoning_content": "language None"}}]})
            elif kind == "blank":
                self.send_json(200, {"choices": [{"message": {
                    "content": "  \n ", "reasoning_content": reasoning}}]})
            else:
                self.send_json(200, {"choices": [{"message": {
                    "content": text, "reasoning_content": reasoning}}]})
        except (BrokenPipeError, ConnectionResetError):
            pass  # the engine gave up waiting

    def do_POST(self):
        global CHAT_REQUESTS
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.refuse_without_key():
            return
        if self.path != "/v1/chat/completions":
            self.send_json(404, {"error": {"message": "not found"}})
            return
        try:
            body = json.loads(raw)
        except ValueError:
            self.send_json(400, {"error": {"message": "bad json"}})
            return
        with LOCK:
            CHAT_REQUESTS += 1
            number = CHAT_REQUESTS
        log = os.environ.get("SCRIPTED_LLM_LOG")
        if log:
            with LOCK, open(log, "a", encoding="utf-8") as f:
                f.write(json.dumps(body, ensure_ascii=False) + "\n")
        if os.environ.get("SCRIPTED_LLM_FAIL") == "1":
            self.send_json(500, {"error": {"message": "scripted failure"}})
            return
        messages = body.get("messages") or []
        exit_after = env_int("SCRIPTED_LLM_EXIT_AFTER", 0)
        if not body.get("stream"):
            if exit_after and number >= exit_after and crash_now():
                os._exit(0)
            self.answer_speech(messages)
            return

        reply = os.environ.get("SCRIPTED_LLM_REPLY")
        if reply is None:
            reply = "[%s] %s" % (target_name(messages), source_text(messages))
        size = max(1, env_int("SCRIPTED_LLM_CHUNK_CHARS", 4))
        delay = env_int("SCRIPTED_LLM_DELAY_MS", 0) / 1000.0
        error_after = env_int("SCRIPTED_LLM_ERROR_AFTER", 0)

        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        def event(delta, finish=None):
            payload = {"choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            self.write_chunk(b"data: " + json.dumps(payload).encode() + b"\n\n")

        try:
            event({"role": "assistant", "content": None})
            pieces = [reply[i:i + size] for i in range(0, len(reply), size)]
            for index, piece in enumerate(pieces):
                if delay > 0:
                    time.sleep(delay)
                event({"content": piece})
                if exit_after and number >= exit_after and index == 0 and crash_now():
                    os._exit(0)
                if error_after and index + 1 == error_after:
                    self.write_chunk(b'data: {"error":{"code":500,"message":"scripted stream error",'
                                     b'"type":"server_error"}}\n\n')
            event({}, "stop")
            self.write_chunk(b"data: [DONE]\n\n")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass


class UnixSocketServer(socketserver.ThreadingUnixStreamServer):
    daemon_threads = True


def main():
    host, port, model = parse_args(sys.argv[1:])
    if model and not os.path.exists(model):
        sys.exit(1)
    try:
        if host.endswith(".sock"):
            server = UnixSocketServer(host, Handler)
        else:
            server = ThreadingHTTPServer((host, port), Handler)
    except OSError:
        sys.exit(1)  # taken, or no such folder
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
