#include "app/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "common/json.h"

namespace captions {

namespace {

// Leading-part conversions: leading blanks allowed, trailing characters
// ignored ("4x" is 4). No digits at all, or a value out of range, is an error.
bool read_int64(const std::string& text, std::int64_t& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  out = v;
  return true;
}

bool read_int32(const std::string& text, std::int32_t& out) {
  std::int64_t v = 0;
  if (!read_int64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

bool read_double(const std::string& text, double& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::string bad_value_message(std::string_view option, std::string_view kind, const std::string& value) {
  // The value is escaped so the message stays on one line.
  return "tallowin: " + std::string(option) + " needs " + std::string(kind) + ", got \"" +
         escape_json_string(value) + "\"";
}

// One option being read: its name, the way to its value and where errors go.
struct OptionAt {
  int argc;
  const char* const* argv;
  int& i;
  std::string_view arg;
  CommandLine& cl;

  // An option that takes a value consumes the next argument, or the empty
  // string when it is the last one.
  std::string value() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); }
  void note_error(std::string_view kind, const std::string& text) {
    if (cl.error.empty()) cl.error = bad_value_message(arg, kind, text);
  }
  void int32_option(std::int32_t& field) {
    const std::string text = value();
    if (!read_int32(text, field)) note_error("an integer", text);
  }
};

// Options of the engine's configuration (models, servers, features).
bool read_engine_option(OptionAt& o) {
  EngineConfig& c = o.cl.config;
  const std::string_view arg = o.arg;
  if (arg == "--models-dir") {
    c.models_dir = o.value();
  } else if (arg == "--llama-bin") {
    c.llama_bin = o.value();
  } else if (arg == "--llama-lib-dir") {
    c.llama_lib_dir = o.value();
  } else if (arg == "--server-log") {
    c.server_log_dir = o.value();
  } else if (arg == "--tier") {
    c.tier = o.value();
  } else if (arg == "--target-lang") {
    c.target_lang = o.value();
  } else if (arg == "--threads") {
    o.int32_option(c.threads);
  } else if (arg == "--gpu-layers") {
    o.int32_option(c.gpu_layers);
  } else if (arg == "--mt-port") {
    o.int32_option(c.mt_port);
  } else if (arg == "--asr-port") {
    o.int32_option(c.asr_high_port);
  } else if (arg == "--no-translation") {
    c.enable_translation = false;
  } else if (arg == "--no-refinement") {
    c.enable_refinement = false;
  } else if (arg == "--no-diarization") {
    c.enable_diarization = false;
  } else if (arg == "--max-speakers") {
    std::int32_t n = 0;
    o.int32_option(n);
    c.max_speakers = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  } else if (arg == "--audio-source") {
    c.audio_source = o.value();
  } else {
    return false;
  }
  return true;
}

// Options of the run itself (WAV mode, its pacing and outputs, the models
// check).
bool read_run_option(OptionAt& o) {
  CommandLine& cl = o.cl;
  RunSettings& r = cl.settings;
  const std::string_view arg = o.arg;
  if (arg == "--wav") {
    cl.wav_path = o.value();
  } else if (arg == "--no-draft-translation") {
    r.draft_translation = false;
  } else if (arg == "--max-seconds") {
    const std::string text = o.value();
    if (!read_double(text, r.max_seconds)) o.note_error("a number", text);
  } else if (arg == "--realtime") {
    r.realtime = true;
  } else if (arg == "--hold-at-pause") {
    r.hold_at_pause = true;
  } else if (arg == "--commit-at-short-pause") {
    r.commit_at_short_pause = true;
  } else if (arg == "--check-models") {
    cl.check_models = true;
    cl.config.models_dir = o.value();
  } else if (arg == "--srt") {
    r.srt_path = o.value();
  } else if (arg == "--vtt") {
    r.vtt_path = o.value();
  } else if (arg == "--cue-speakers") {
    r.cue_speakers = true;
  } else if (arg == "--progress") {
    r.progress = true;
  } else if (arg == "--text") {
    r.text = true;
  } else if (arg == "--clause-break-after-ms") {
    const std::string text = o.value();
    if (!read_int64(text, r.clause_break_after_ms)) o.note_error("an integer", text);
  } else {
    return false;
  }
  return true;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, const EngineConfig& defaults) {
  CommandLine cl;
  cl.config = defaults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      cl.help = true;
      return cl;
    }
    if (arg == "--version") {
      cl.version = true;
      return cl;
    }
    OptionAt option{argc, argv, i, arg, cl};
    // Unknown arguments are ignored: a host may pass an option that a newer
    // engine knows.
    if (!read_engine_option(option) && !read_run_option(option)) cl.unknown.emplace_back(arg);
  }
  return cl;
}

const char* usage_text() {
  return "tallowin (Quorvex Captions native sidecar)\n"
         "Modes:\n"
         "  tallowin                        # stdio NDJSON mode\n"
         "  tallowin --wav <file.wav> \\\n"
         "                  --models-dir <dir> --llama-bin <bin> [--llama-lib-dir <dir>] \\\n"
         "                  [--tier standard|high] [--target-lang en|zh] [--threads 4] \\\n"
         "                  [--max-seconds <N>] [--hold-at-pause]\n"
         "                  [--commit-at-short-pause]\n";
}

}  // namespace captions
