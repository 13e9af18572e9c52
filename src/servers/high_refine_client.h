#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "servers/loopback_http.h"
#include "servers/server_endpoint.h"

// The high-accuracy speech server as a client sees it: the request that
// re-recognises one utterance, its answer, its time-out and the breaker that
// stops asking a server that keeps answering too late.
namespace captions {

// Answer of the high-accuracy speech server for one utterance.
struct HighRefineResult {
  bool ok = false;            // a message was found in a 200 answer
  bool timed_out = false;     // the request failed with "recv_timeout"
  // The request was given up: the server answered neither it nor "/health"
  // (hung). Nothing to report here: the caller takes the server for down.
  bool unresponsive = false;
  bool language_none = false; // the server heard no language at all
  std::string text;           // trimmed transcript
  std::string language;       // language code from the reasoning text; may be empty
  // Set when the request failed otherwise: the host error's code and message.
  std::string error_code;
  std::string error_message;
};

// The chat-completion body for 16 kHz samples: the hotwords (at most 80) as
// a system message, the audio as a WAV attachment and, with a forced
// language, the answer's language line prefilled.
std::string build_high_refine_body(const float* samples, std::size_t count,
                                   const std::vector<std::string>& hotwords,
                                   const std::string& forced_language);

// Reads a 200 answer's body: the transcript and the language of its first
// choice, or the parse failure.
HighRefineResult parse_high_refine_answer(const std::string& body);

// Sends one utterance to the server at `endpoint` and reads its answer.
// `has_text`: a first-pass transcript exists (it shortens the time-out).
// While the server is silent, `silence_check` decides whether it is still
// there (see hung_server_check).
HighRefineResult request_high_refine(const ServerEndpoint& endpoint, const float* samples, std::size_t count,
                                     bool has_text, const std::vector<std::string>& hotwords,
                                     const std::string& forced_language, const SseSilenceCheck& silence_check);

// Receive time-out of one high-accuracy request: the utterance length plus
// 6 s (at most 60 s) when a first-pass transcript exists, else 60 s.
int high_refine_timeout_ms(long long duration_ms, bool has_text);

// Trips after two slow (timed-out) high-accuracy requests in a row. A
// tripped breaker blocks re-recognition of utterances that have text for a
// cool-down; after it the next request goes through as a probe (half-open):
// an answer in time closes the breaker, another time-out blocks again for
// twice as long (at most kMaxCoolDown). Any answer in time closes it.
struct HighRefineBreaker {
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstCoolDown{10000};
  static constexpr std::chrono::milliseconds kMaxCoolDown{160000};

  int consecutive_slow = 0;
  bool tripped = false;
  std::chrono::milliseconds cool_down{0};
  Clock::time_point probe_at{};  // while tripped: when a probe may go

  // True exactly when this call trips the breaker (from closed).
  bool record(bool slow, Clock::time_point now);
  // Whether re-recognition of utterances with text is held back now.
  bool blocking(Clock::time_point now) const { return tripped && now < probe_at; }
};

}  // namespace captions
