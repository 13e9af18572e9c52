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

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, const EngineConfig& defaults) {
  CommandLine cl;
  cl.config = defaults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that takes a value consumes the next argument, or the empty
    // string when it is the last one.
    auto value = [&]() -> std::string {
      if (i + 1 < argc) return argv[++i];
      return {};
    };
    auto note_error = [&](std::string_view kind, const std::string& text) {
      if (cl.error.empty()) cl.error = bad_value_message(arg, kind, text);
    };
    auto int32_option = [&](std::int32_t& field) {
      const std::string text = value();
      if (!read_int32(text, field)) note_error("an integer", text);
    };

    if (arg == "-h" || arg == "--help") {
      cl.help = true;
      return cl;
    } else if (arg == "--wav") {
      cl.wav_path = value();
    } else if (arg == "--models-dir") {
      cl.config.models_dir = value();
    } else if (arg == "--llama-bin") {
      cl.config.llama_bin = value();
    } else if (arg == "--llama-lib-dir") {
      cl.config.llama_lib_dir = value();
    } else if (arg == "--tier") {
      cl.config.tier = value();
    } else if (arg == "--target-lang") {
      cl.config.target_lang = value();
    } else if (arg == "--threads") {
      int32_option(cl.config.threads);
    } else if (arg == "--gpu-layers") {
      int32_option(cl.config.gpu_layers);
    } else if (arg == "--mt-port") {
      int32_option(cl.config.mt_port);
    } else if (arg == "--asr-port") {
      int32_option(cl.config.asr_high_port);
    } else if (arg == "--no-translation") {
      cl.config.enable_translation = false;
    } else if (arg == "--no-draft-translation") {
      cl.settings.draft_translation = false;
    } else if (arg == "--no-refinement") {
      cl.config.enable_refinement = false;
    } else if (arg == "--no-diarization") {
      cl.config.enable_diarization = false;
    } else if (arg == "--max-speakers") {
      std::int32_t n = 0;
      int32_option(n);
      cl.config.max_speakers = n < 0 ? 0 : static_cast<std::uint64_t>(n);
    } else if (arg == "--audio-source") {
      cl.config.audio_source = value();
    } else if (arg == "--max-seconds") {
      const std::string text = value();
      if (!read_double(text, cl.settings.max_seconds)) note_error("a number", text);
    } else if (arg == "--realtime") {
      cl.settings.realtime = true;
    } else if (arg == "--hold-at-pause") {
      cl.settings.hold_at_pause = true;
    } else if (arg == "--commit-at-short-pause") {
      cl.settings.commit_at_short_pause = true;
    } else if (arg == "--check-models") {
      cl.check_models = true;
      cl.config.models_dir = value();
    } else if (arg == "--srt") {
      cl.settings.srt_path = value();
    } else if (arg == "--vtt") {
      cl.settings.vtt_path = value();
    } else if (arg == "--cue-speakers") {
      cl.settings.cue_speakers = true;
    } else if (arg == "--progress") {
      cl.settings.progress = true;
    } else if (arg == "--clause-break-after-ms") {
      const std::string text = value();
      if (!read_int64(text, cl.settings.clause_break_after_ms)) note_error("an integer", text);
    }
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
