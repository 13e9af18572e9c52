/*
 * Holds the one table that ties option flags and "start" members to fields of EngineConfig and
 * RunSettings, and the searches over it. A command-line argument is matched by find_option and a
 * "start" object by read_start_members; both then write through the entry's pointer to member, so
 * the two routes reach the same fields. Defaults are not in the table but are read from a fresh
 * RunRequest. Order matters, because the usage text follows it and the searches stop at or prefer
 * the first match. The table is constant and static, so pointers and views into it stay valid.
 */
#include "protocol/engine_options.h"

#include <array>

#include "common/utf8.h"
#include "protocol/command_members.h"

namespace captions {

namespace {

// These are joined in this order for the usage text, as "standard|high". The command line doesn't
// check a value against them: it stores any string, and whatever isn't "high" counts as standard.
constexpr std::array<std::string_view, 2> kTiers = {kStandardTier, kHighTier};

using C = EngineConfig;
using R = RunSettings;

// The README's and the man page's order.
const EngineOption kOptions[] = {
    {.flag = "--help",
     .short_flag = "-h",
     .mode = OptionMode::kHelp,
     .scope = OptionScope::kAll,
     .help = "print a short usage text on standard error and exit 0"},
    {.flag = "--version",
     .mode = OptionMode::kVersion,
     .scope = OptionScope::kAll,
     .help = "print the version and what the engine was built with on standard output and exit 0 (see below)"},
    {.flag = "--wav",
     .field = &R::wav_path,
     .value_hint = "file",
     .scope = OptionScope::kModeChoice,
     .default_note = "none",
     .help = "run WAV mode on this 16-bit PCM WAV file (any rate; the first channel), or on a pipe, FIFO or "
             "device read as a stream; `-` is standard input; empty: stdio mode",
     .usage = {1, "<file.wav>", false}},
    {.flag = "--check-models",
     .field = &C::models_dir,
     .value_hint = "dir",
     .mode = OptionMode::kCheckModels,
     .scope = OptionScope::kModeChoice,
     .default_note = "none",
     .help = "check the models in DIR (see \"Real model layout\") and exit 0 (can start) or 1"},
    {.flag = "--models-dir",
     .member = "modelsDir",
     .field = &C::models_dir,
     .value_hint = "dir",
     .scope = OptionScope::kWavAndCheck,
     .help = "the models folder",
     .usage = {2, "<dir>", false}},
    {.flag = "--llama-bin",
     .member = "llamaBin",
     .field = &C::llama_bin,
     .value_hint = "path",
     .scope = OptionScope::kWavAndCheck,
     .help = "the `llama-server` executable (translation, high tier); a name without a slash is looked up on "
             "`PATH`; empty: the server beside the engine, else `llama-server` on `PATH` (see [Finding "
             "llama-server](#finding-llama-server))",
     .usage = {2, "<bin>", false}},
    {.flag = "--llama-lib-dir",
     .member = "llamaLibDir",
     .field = &C::llama_lib_dir,
     .value_hint = "dir",
     .scope = OptionScope::kWavAndCheck,
     .help = "`llama-server`'s shared libraries, put first on its library path",
     .usage = {2, "<dir>"}},
    {.flag = "--server-log",
     .member = "serverLogDir",
     .field = &C::server_log_dir,
     .value_hint = "dir",
     .default_note = "none",
     .help = "keep each model server's standard output and error in DIR (see [When a model server "
             "misbehaves](#when-a-model-server-misbehaves))"},
    {.flag = "--tier",
     .member = "tier",
     .field = &C::tier,
     .value_hint = "tier",
     .choices = kTiers,
     .scope = OptionScope::kWavAndCheck,
     .help = "`high`: re-recognition by Qwen3-ASR 1.7B in `llama-server`; any other value is `standard`",
     .usage = {3}},
    {.member = "sourceLang",
     .field = &C::source_lang,
     .help = "Language of the speech; \"auto\" (or empty) detects it."},
    {.flag = "--target-lang",
     .member = "targetLang",
     .field = &C::target_lang,
     .value_hint = "code",
     .help = "translation target ([language codes](docs/protocol.md#language-codes); codes the model does "
             "not name are translated into English)",
     .usage = {3, "en|zh"}},
    {.flag = "--threads",
     .member = "threads",
     .field = &C::threads,
     .value_hint = "n",
     .help = "threads of the in-process re-recognition model (leaving one core for live audio) and of each "
             "model server (below 1: {default}; capped at the machine's limit)",
     .usage = {3}},
    {.flag = "--gpu-layers",
     .member = "gpuLayers",
     .field = &C::gpu_layers,
     .value_hint = "n",
     .minimum = 0,
     .help = "model layers the servers offload to the GPU"},
    {.flag = "--mt-port",
     .member = "mtPort",
     .field = &C::mt_port,
     .value_hint = "port",
     .minimum = 0,
     .maximum = 65535,
     .help = "loopback port of the translation server; 0: the engine chooses"},
    {.flag = "--asr-port",
     .member = "asrHighPort",
     .field = &C::asr_high_port,
     .value_hint = "port",
     .minimum = 0,
     .maximum = 65535,
     .help = "loopback port of the high-accuracy speech server; 0: the engine chooses"},
    {.flag = "--no-translation",
     .member = "enableTranslation",
     .field = &C::enable_translation,
     .switch_sets = false,
     .scope = OptionScope::kWavAndCheck,
     .default_note = "translate",
     .help = "no translation, no translation server"},
    {.flag = "--no-draft-translation",
     .member = "enableDraftTranslation",
     .field = &R::draft_translation,
     .switch_sets = false,
     .default_note = "drafts translated",
     .help = "no draft translations; a final's translation streams as `translation_delta` events instead"},
    {.flag = "--no-refinement",
     .member = "enableRefinement",
     .field = &C::enable_refinement,
     .switch_sets = false,
     .scope = OptionScope::kWavAndCheck,
     .default_note = "re-recognise",
     .help = "the streaming recogniser's text is final"},
    {.flag = "--no-diarization",
     .member = "enableDiarization",
     .field = &C::enable_diarization,
     .switch_sets = false,
     .scope = OptionScope::kWavAndCheck,
     .default_note = "speakers on",
     .help = "no speaker labels or channels, no speaker models"},
    {.flag = "--max-speakers",
     .member = "maxSpeakers",
     .field = &C::max_speakers,
     .value_hint = "n",
     .minimum = 0,
     .help = "most speakers told apart; 0 (or above 16) is 16, negative is 0"},
    {.flag = "--audio-source",
     .member = "audioSource",
     .field = &C::audio_source,
     .value_hint = "source",
     .help = "`system`: the file is the computer's playback (channel `remote`); anything else: a room "
             "microphone (`room`)"},
    {.member = "hotwords",
     .field = &C::hotwords,
     .help = "Names and terms the recognisers are biased towards. Entries longer than 64 bytes are dropped, at "
             "most 200 are used."},
    {.member = "glossary",
     .field = &C::glossary,
     .help = "Fixed renderings of terms in translations."},
    {.member = "reportDropped",
     .field = &C::report_dropped,
     .help = "Announce utterances dropped after their drafts were shown (\"dropped\" events)."},
    {.flag = "--max-seconds",
     .field = &R::max_seconds,
     .value_hint = "seconds",
     .help = "feed only the first SECONDS of the file (decimal); 0: the whole file",
     .usage = {4, "<N>"}},
    {.flag = "--realtime",
     .field = &R::realtime,
     .help = "feed at the speed of speech, one 100 ms block every 100 ms"},
    {.flag = "--srt",
     .field = &R::srt_path,
     .value_hint = "path",
     .default_note = "none",
     .help = "write the finals as SubRip subtitles (see below)"},
    {.flag = "--vtt",
     .field = &R::vtt_path,
     .value_hint = "path",
     .default_note = "none",
     .help = "write the finals as WebVTT subtitles"},
    {.flag = "--cue-speakers",
     .field = &R::cue_speakers,
     .help = "begin each subtitle cue with its speaker label"},
    {.flag = "--progress",
     .field = &R::progress,
     .help = "show progress and speed on standard error"},
    {.flag = "--text",
     .field = &R::text,
     .help = "print finals (and, at a terminal, the sentence being spoken) as readable lines instead of JSON "
             "events (see below)"},
    {.flag = "--hold-at-pause",
     .field = &R::hold_at_pause,
     .scope = OptionScope::kWavWithoutRefinement,
     .help = "hold an unfinished sentence at a pause (up to 3 s; not for CJK text) so it joins what follows",
     .usage = {4}},
    {.flag = "--commit-at-short-pause",
     .field = &R::commit_at_short_pause,
     .scope = OptionScope::kWavWithoutRefinement,
     .help = "commit a complete sentence at a short pause",
     .usage = {5}},
    {.flag = "--clause-break-after-ms",
     .field = &R::clause_break_after_ms,
     .value_hint = "ms",
     .scope = OptionScope::kWavWithoutRefinement,
     .help = "a draft older than this may be committed at a clause mark (a comma, say)"},
};

}  // namespace

// Callers see the entries in table order. The usage text relies on that within a line: its second
// line lists --models-dir, --llama-bin and --llama-lib-dir as they stand above.
std::span<const EngineOption> engine_options() { return kOptions; }

const EngineOption* find_option(std::string_view arg) {
  // Entries that exist only for "start", such as "hotwords", have an empty flag. Without this
  // check an empty argument would match one of the entries lacking a name instead of being
  // reported as unknown.
  if (arg.empty()) return nullptr;
  for (const EngineOption& option : kOptions) {
    // The whole argument must match, so "--threads=4" is not found; the value has to be the next
    // argument.
    if (arg == option.flag || arg == option.short_flag) return &option;
  }
  return nullptr;
}

namespace {

// The first option (a command-line one, when there is one) that sets `field`.
const EngineOption& option_setting(const OptionField& field) {
  const EngineOption* found = nullptr;
  for (const EngineOption& option : kOptions) {
    // Two entries set models_dir, and --check-models stands first. Skipping entries with a mode
    // makes the search settle on --models-dir, the one that merely sets the folder.
    if (option.field != field || option.mode != OptionMode::kNone) continue;
    // A member-only entry is kept just until one with a flag turns up; after that nothing replaces
    // it, so the earliest flag wins.
    if (found == nullptr || (found->flag.empty() && !option.flag.empty())) found = &option;
  }
  // A field that no entry sets yields this empty option, so callers can read the result without a
  // null check. It is static because a reference to it is returned.
  static const EngineOption none;
  return found != nullptr ? *found : none;
}

}  // namespace

// For messages that name an option: the threads field gives "--threads N", while a switch has no
// value hint and gives its flag alone, as in "--no-translation".
std::string option_with_value(const OptionField& field) {
  const EngineOption& option = option_setting(field);
  std::string text(option.flag);
  if (!option.value_hint.empty()) text += " " + ascii_upper(option.value_hint);
  return text;
}

// Gives, for example, "--mt-port PORT ("mtPort" in "start")". The field needs an entry with both a
// flag and a member for both halves to be filled.
std::string option_and_member(const OptionField& field) {
  const EngineOption& option = option_setting(field);
  return option_with_value(field) + " (\"" + std::string(option.member) + "\" in \"start\")";
}

// Meant for the modes that one entry owns, such as kHelp, which gives "--help". Ordinary options
// share kNone, so asking for that finds merely the first of them; a mode without an entry gives an
// empty view.
std::string_view mode_option(OptionMode mode) {
  for (const EngineOption& option : kOptions) {
    if (option.mode == mode) return option.flag;
  }
  return {};
}

void read_start_members(const JsonObject& command, RunRequest& request) {
  // The loop runs over the table, not the command, so members without an entry are ignored.
  // Options without a member, such as --srt, can't be set from "start".
  for (const EngineOption& option : kOptions) {
    if (option.member.empty()) continue;
    const auto it = command.find(option.member);
    // An absent member leaves its field alone, so the caller must fill `request` with the wanted
    // defaults first.
    if (it == command.end()) continue;
    // The value goes into the field as it is, without switch_sets: "enableTranslation": false does
    // what --no-translation does.
    visit_option_field(option, request, [&](auto& field) { read_wire_value(it->second, field); });
  }
}

void copy_start_fields(const EngineConfig& from, EngineConfig& to) {
  for (const EngineOption& option : kOptions) {
    if (option.member.empty()) continue;
    std::visit(
        [&](auto field) {
          // Some members, such as "enableDraftTranslation", belong to RunSettings, and their
          // pointers can't be applied to an EngineConfig. The requires test drops those at compile
          // time. Fields without a member, such as engine_exe_path and translation_backend, keep
          // the value `to` had.
          if constexpr (requires { to.*field = from.*field; }) to.*field = from.*field;
        },
        option.field);
  }
}

JsonValue option_default(const EngineOption& option) {
  const RunRequest fresh;
  JsonValue value;
  // This is the field's default, not the switch's: for --no-translation it is true, meaning that
  // translation is on. The value stays as constructed if there is no field to visit.
  visit_option_field(option, fresh, [&](const auto& field) { value = to_wire_value(field); });
  return value;
}

std::string option_default_text(const EngineOption& option) {
  const JsonValue value = option_default(option);
  // Strings are returned bare because stringify_json would put them in quotes: the tier reads
  // standard, whereas gpu_layers goes through the JSON writer and reads 0.
  if (const auto* text = value.get_if<std::string>()) return *text;
  return value.is(JsonKind::null) ? std::string() : stringify_json(value);
}

WireKey option_member_key(const EngineOption& option) {
  WireKey key;
  const RunRequest fresh;
  visit_option_field(option, fresh, [&](const auto& field) {
    // Only the field's type matters here, not its value. It arrives as a const reference, so decay
    // strips that to leave the plain type, such as std::int32_t for "threads".
    key = wire_key_of<std::decay_t<decltype(field)>>(option.member, false);
  });
  return key;
}

}  // namespace captions
