/*
 * Feeds JSON lines to parse_host_command and checks the typed command that comes out, along with
 * its name, its role and the values its members take when they are missing, of the wrong kind or
 * out of range. The tests of single members go through parsed(), which builds a line from the
 * members' text and takes the expected record out of the variant. start_from() carries such a
 * record on into an EngineConfig, and the audio tests hand theirs to decode_audio_payload and
 * compare samples. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/base64.h"
#include "common/json.h"
#include "protocol/audio_payload.h"
#include "protocol/host_command.h"

namespace captions {
namespace {

// The command of `cmd` with the members of `members` (a JSON object's text).
template <class Command>
Command parsed(const std::string& members) {
  // {"cmd":"<name>"} with the members put in after it.
  std::string line = "{\"cmd\":\"" + std::string(Command::kName) + "\"";
  // The outer braces are cut off and the rest follows a comma: {"threads":2} adds ,"threads":2 to
  // the line. An empty object is left out because the comma alone would make the line invalid
  // JSON.
  if (members != "{}") line += "," + members.substr(1, members.size() - 2);
  line += "}";
  const HostCommand command = parse_host_command(line);
  const auto* typed = std::get_if<Command>(&command.body);
  // ASSERT_NE cannot be used in a function that returns a value, so a wrong type is recorded as a
  // failure and a default command is returned. The caller then goes on without dereferencing null.
  EXPECT_NE(typed, nullptr) << line;
  return typed != nullptr ? *typed : Command{};
}

// The base stands for the configuration the engine already has before the command arrives; by
// default it is a fresh EngineConfig.
EngineConfig start_from(const std::string& members, const EngineConfig& base = {}) {
  return start_config(parsed<StartCommand>(members), base);
}

// Takes raw bytes rather than samples, so that a test can also build payloads with an odd length.
std::string b64(std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> v(bytes);
  return base64_encode(v.data(), v.size());
}

TEST(HostCommand, LinesBecomeTheirCommands) {
  struct Case {
    const char* line;
    std::string_view name;
    CommandRole role;
  };
  // The role of stop depends on its flush member, and only the boolean true changes it: the number
  // 1 leaves a plain stop. Names are case-sensitive, so "Start" keeps its spelling but gets the
  // in-order role of a name nobody knows, while a cmd that is missing or not a string gives an
  // empty name.
  const Case cases[] = {
      {R"({"cmd":"start"})", "start", CommandRole::kLong},
      {R"({"cmd":"flush"})", "flush", CommandRole::kLong},
      {R"({"cmd":"status","extra":1})", "status", CommandRole::kAnswerAtOnce},
      {R"({"cmd":"stop"})", "stop", CommandRole::kStop},
      {R"({"cmd":"stop","flush":true})", "stop", CommandRole::kFinishThenStop},
      {R"({"cmd":"stop","flush":1})", "stop", CommandRole::kStop},
      {R"({"cmd":"audio"})", "audio", CommandRole::kInOrder},
      {R"({"cmd":"set_draft_translation"})", "set_draft_translation", CommandRole::kInOrder},
      {R"({"cmd":"ping"})", "ping", CommandRole::kInOrder},
      {R"({"cmd":"Start"})", "Start", CommandRole::kInOrder},
      {R"({"cmd":5})", "", CommandRole::kInOrder},
      {R"({})", "", CommandRole::kInOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const HostCommand command = parse_host_command(c.line);
    EXPECT_EQ(command_name(command), c.name);
    EXPECT_EQ(command_role(command), c.role);
    // The size is that of the line as received, so members the command does not use count too.
    // {"cmd":"stop"} counts 14 bytes.
    EXPECT_EQ(command.line_bytes, std::string_view(c.line).size());
  }
  // An object with an unusable cmd is still well-formed JSON, so it ends up as an unknown command
  // and not as a malformed line.
  EXPECT_TRUE(std::holds_alternative<UnknownCommand>(parse_host_command(R"({"cmd":5})").body));
}

TEST(HostCommand, LinesThatAreNotObjectsKeepTheParsersMessage) {
  // The message tells two cases apart: it is empty when the text parsed but is not an object, and
  // holds the parser's words when the text itself is broken.
  for (const auto& [line, message] : std::vector<std::pair<std::string, std::string>>{
           {"[1,2]", ""}, {"\"\"", ""}, {R"({"cmd":)", "unexpected end of JSON"}}) {
    const HostCommand command = parse_host_command(line);
    const auto* malformed = std::get_if<MalformedLine>(&command.body);
    ASSERT_NE(malformed, nullptr) << line;
    EXPECT_EQ(malformed->parse_error, message) << line;
  }
}

TEST(HostCommand, SettingCommandsTakeTheirDefaultsForMissingOrWrongMembers) {
  EXPECT_EQ(parsed<SetAudioSourceCommand>("{}").audio_source, "system");
  EXPECT_EQ(parsed<SetAudioSourceCommand>(R"({"audioSource":5})").audio_source, "system");
  EXPECT_EQ(parsed<SetAudioSourceCommand>(R"({"audioSource":"mic"})").audio_source, "mic");
  // A negative count becomes 0 instead of wrapping round to a huge unsigned value, and a fraction
  // is cut off, so 2.9 gives 2.
  EXPECT_EQ(parsed<SetMaxSpeakersCommand>(R"({"maxSpeakers":-2})").max_speakers, 0u);
  EXPECT_EQ(parsed<ReclusterSpeakersCommand>(R"({"maxSpeakers":2.9})").max_speakers, 2u);
  EXPECT_EQ(parsed<SetTargetLangCommand>("{}").target_lang, "");
  EXPECT_EQ(parsed<SetSourceLangCommand>(R"({"sourceLang":"de"})").source_lang, "de");
  // Text is not converted to a boolean. The string "false" leaves draft translation at its default
  // of true, and below the string "true" leaves flush at false.
  EXPECT_TRUE(parsed<SetDraftTranslationCommand>(R"({"enabled":"false"})").enabled);
  EXPECT_FALSE(parsed<SetDraftTranslationCommand>(R"({"enabled":false})").enabled);
  EXPECT_FALSE(parsed<StopCommand>(R"({"flush":"true"})").flush);
  EXPECT_TRUE(parsed<StartCommand>("{}").draft_translation);
  EXPECT_FALSE(parsed<StartCommand>(R"({"enableDraftTranslation":false})").draft_translation);
}

TEST(HostCommandMembers, WrongKindsTakeTheDefault) {
  struct Case {
    const char* json;
    std::int32_t threads;
    bool translation;
    std::string target;
    std::uint64_t max_speakers;
  };
  // Numbers are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, and values out of range stop at
  // the limit. 4294967297 is 2^32 + 1, which would turn into 1 if only its low 32 bits were kept.
  // maxSpeakers stops at the largest signed 64-bit value although its field is unsigned. An empty
  // targetLang is a valid string and is kept, while "TargetLang" is not recognised because keys
  // are case-sensitive.
  const Case cases[] = {
      {R"({"threads":2.9})", 2, true, "en", 0},
      {R"({"threads":-2.9})", -2, true, "en", 0},
      {R"({"threads":"8"})", 4, true, "en", 0},
      {R"({"threads":true,"enableTranslation":0})", 4, true, "en", 0},
      {R"({"enableTranslation":"false"})", 4, true, "en", 0},
      {R"({"enableTranslation":false})", 4, false, "en", 0},
      {R"({"targetLang":5,"maxSpeakers":-2})", 4, true, "en", 0},
      {R"({"targetLang":"","maxSpeakers":3.7})", 4, true, "", 3},
      {R"({"TargetLang":"fr","maxSpeakers":null})", 4, true, "en", 0},
      {R"({"threads":1e300,"maxSpeakers":1e300})", std::numeric_limits<std::int32_t>::max(), true, "en",
       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
      {R"({"threads":4294967297})", std::numeric_limits<std::int32_t>::max(), true, "en", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const EngineConfig config = start_from(c.json);
    EXPECT_EQ(config.threads, c.threads);
    EXPECT_EQ(config.enable_translation, c.translation);
    EXPECT_EQ(config.target_lang, c.target);
    EXPECT_EQ(config.max_speakers, c.max_speakers);
  }
}

TEST(HostCommandMembers, StartOverwritesEveryHostFieldButKeepsTheExecutablePath) {
  // These values differ from the defaults of start, so a field that wrongly kept its base value
  // shows up in the checks below.
  EngineConfig defaults;
  defaults.engine_exe_path = "/opt/tallowin";
  defaults.tier = "high";
  defaults.threads = 9;
  defaults.enable_refinement = false;
  defaults.models_dir = "/cli/models";
  defaults.hotwords = {"cli"};

  // Members left out of the line go back to the defaults of start, not to the base: threads
  // becomes 4 although the base says 9.
  const EngineConfig empty = start_from("{}", defaults);
  EXPECT_EQ(empty.engine_exe_path, "/opt/tallowin");
  EXPECT_EQ(empty.tier, "standard");
  EXPECT_EQ(empty.source_lang, "auto");
  EXPECT_EQ(empty.threads, 4);
  EXPECT_TRUE(empty.enable_refinement);
  EXPECT_EQ(empty.models_dir, "");
  EXPECT_EQ(empty.server_log_dir, "");
  EXPECT_TRUE(empty.hotwords.empty());
  EXPECT_EQ(empty.audio_source, "system");

  // threads is 2 here, neither the base's 9 nor the default 4, so it can only have come from the
  // line.
  const EngineConfig full = start_from(
      R"({"tier":"high","sourceLang":"zh","targetLang":"ja","modelsDir":"/m","llamaBin":"/b",)"
              R"("llamaLibDir":"/l","serverLogDir":"/logs","threads":2,"gpuLayers":99,"mtPort":8081,"asrHighPort":8082,)"
              R"("enableTranslation":false,"enableRefinement":false,"enableDiarization":false,)"
              R"("maxSpeakers":3,"audioSource":"mic","hotwords":["Kubernetes"],)"
              R"("glossary":[{"src":"GPU","tgt":"gpu"}]})",
      defaults);
  EXPECT_EQ(full.tier, "high");
  EXPECT_EQ(full.source_lang, "zh");
  EXPECT_EQ(full.target_lang, "ja");
  EXPECT_EQ(full.models_dir, "/m");
  EXPECT_EQ(full.llama_bin, "/b");
  EXPECT_EQ(full.llama_lib_dir, "/l");
  EXPECT_EQ(full.server_log_dir, "/logs");
  EXPECT_EQ(full.threads, 2);
  EXPECT_EQ(full.gpu_layers, 99);
  EXPECT_EQ(full.mt_port, 8081);
  EXPECT_EQ(full.asr_high_port, 8082);
  EXPECT_FALSE(full.enable_translation);
  EXPECT_FALSE(full.enable_refinement);
  EXPECT_FALSE(full.enable_diarization);
  EXPECT_EQ(full.max_speakers, 3u);
  EXPECT_EQ(full.audio_source, "mic");
  EXPECT_EQ(full.hotwords, std::vector<std::string>{"Kubernetes"});
  ASSERT_EQ(full.glossary.size(), 1u);
  // The path is carried over from the base, as the line has no say in it.
  EXPECT_EQ(full.engine_exe_path, "/opt/tallowin");
}

TEST(HostCommandMembers, ListsKeepOnlyUsableElementsInOrder) {
  // Hotwords keep only non-empty strings, and a nested array is dropped rather than flattened. A
  // glossary entry needs a non-empty src; its tgt and keep fall back one by one to empty and false
  // when missing or of the wrong kind. So three of the seven glossary elements remain: x, only and
  // k.
  const auto c = parsed<UpdateGlossaryCommand>(
      R"({"hotwords":["a","",7,null,"b",["c"]],)"
      R"("glossary":[{"src":"x","tgt":"y","keep":true},{"src":"","tgt":"z"},{"src":"only"},)"
      R"("str",5,{"tgt":"no src"},{"src":"k","keep":1,"tgt":3}]})");
  EXPECT_EQ(c.hotwords, (std::vector<std::string>{"a", "b"}));
  // "start" reads its lists by the same rules.
  EXPECT_EQ(start_from(R"({"hotwords":["a","",7,null,"b",["c"]]})").hotwords, c.hotwords);
  const auto& glossary = c.glossary;
  ASSERT_EQ(glossary.size(), 3u);
  EXPECT_EQ(glossary[0].src, "x");
  EXPECT_EQ(glossary[0].tgt, "y");
  EXPECT_TRUE(glossary[0].keep);
  EXPECT_EQ(glossary[1].src, "only");
  EXPECT_EQ(glossary[1].tgt, "");
  EXPECT_FALSE(glossary[1].keep);
  EXPECT_EQ(glossary[2].src, "k");
  EXPECT_EQ(glossary[2].tgt, "");
  EXPECT_FALSE(glossary[2].keep);

  // A list member of the wrong kind counts as empty. A lone string or object is not taken as a
  // list of one.
  for (const char* json : {"{}", R"({"hotwords":"a","glossary":{"src":"x"}})"}) {
    EXPECT_TRUE(parsed<UpdateGlossaryCommand>(json).hotwords.empty()) << json;
    EXPECT_TRUE(parsed<UpdateGlossaryCommand>(json).glossary.empty()) << json;
  }
}

TEST(HostCommandMembers, SingleTrackAudioIgnoresATrailingOddByte) {
  // The samples are little-endian 16-bit values: 01 00 is 1 and 00 80 is -32768. The fifth byte,
  // 7f, has no partner and is dropped.
  const std::string json = R"({"pcm16Base64":")" + b64({0x01, 0x00, 0x00, 0x80, 0x7f}) + R"("})";
  const AudioPayload audio = decode_audio_payload(parsed<AudioCommand>(json));
  ASSERT_EQ(audio.tracks, AudioPayload::Tracks::single);
  EXPECT_EQ(audio.primary, (std::vector<std::int16_t>{1, -32768}));
}

TEST(HostCommandMembers, AudioThatCannotBeUsedIsDropped) {
  // One byte decodes as valid base64 but is less than one sample, so nothing is left to play. The
  // two bytes of the good payload make one sample, so in the cases that use it the other member is
  // what causes the drop.
  const std::string one_byte = b64({0x01});
  const std::string good = b64({0x01, 0x00});
  for (const std::string& json : {
           std::string("{}"),
           R"({"pcm16Base64":")" + one_byte + R"("})",
           std::string(R"({"pcm16Base64":"AQ I="})"),
           std::string(R"({"pcm16Base64":5})"),
           std::string(R"({"pcm16Base64":"AQA-"})"),  // URL-safe alphabet is not accepted
           // Both track members present: the single track is never consulted.
           R"({"sysPcm16Base64":"@@","micPcm16Base64":")" + good + R"(","pcm16Base64":")" + good + R"("})",
           R"({"sysPcm16Base64":")" + one_byte + R"(","micPcm16Base64":")" + good + R"(","pcm16Base64":")" +
               good + R"("})",
       }) {
    EXPECT_EQ(decode_audio_payload(parsed<AudioCommand>(json)).tracks, AudioPayload::Tracks::none) << json;
  }
}

TEST(HostCommandMembers, TwoTracksAreCutToTheShorterOne) {
  // The system track has three samples. The microphone's three bytes give one, ff ff or -1, with
  // the odd byte dropped, so both tracks are cut to one sample. The unusable single-track member
  // does no harm because both track members are present.
  const std::string json = R"({"sysPcm16Base64":")" + b64({1, 0, 2, 0, 3, 0}) + R"(","micPcm16Base64":")" +
                           b64({0xff, 0xff, 5}) + R"(","pcm16Base64":"bad"})";
  const AudioPayload audio = decode_audio_payload(parsed<AudioCommand>(json));
  ASSERT_EQ(audio.tracks, AudioPayload::Tracks::dual);
  EXPECT_EQ(audio.primary, std::vector<std::int16_t>{1});
  EXPECT_EQ(audio.mic, std::vector<std::int16_t>{-1});

  // Only one track member given (or one empty): a single-track command.
  const std::string one_track = R"({"sysPcm16Base64":")" + b64({1, 0}) + R"(","micPcm16Base64":"",)" +
                                R"("pcm16Base64":")" + b64({9, 0}) + R"("})";
  const AudioPayload single = decode_audio_payload(parsed<AudioCommand>(one_track));
  ASSERT_EQ(single.tracks, AudioPayload::Tracks::single);
  // An empty microphone member counts as not given, so the samples come from pcm16Base64, which
  // holds 9, and not from the system track, which holds 1.
  EXPECT_EQ(single.primary, std::vector<std::int16_t>{9});
}

}  // namespace
}  // namespace captions
