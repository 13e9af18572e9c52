/*
 * Holds the protocol's event and command schemas against a table of cases, the lines the event
 * records write, the command lines the test helpers build and the sessions shown in the documents.
 * Most tests take a shared schema pointer, stop if it is null, parse a line and pass the value to
 * validate(), which gives a verdict and fills in a reason. The last test turns the check round: it
 * feeds wrong events to the session, process and recorder harnesses and requires each of them to
 * report a test failure.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "protocol/caption_event.h"
#include "support/host_session.h"
#include "support/pipeline_harness.h"
#include "support/protocol_schemas.h"
#include "support/schema_documents.h"

// The protocol's JSON Schemas in docs/ against what the engine writes and
// what the tests' own validator makes of them; the validator is checked
// against a second one (python3-jsonschema) by protocol_docs_check.py over
// the same case table.
namespace captions::testing {
namespace {

// Reads and parses a JSON file of the source tree. A parse error is recorded as a failure but does
// not stop the test, because the ASSERT macros cannot be used in a function that returns a value;
// the caller then gets a default JsonValue.
JsonValue source_json(const std::string& rel) {
  std::string error;
  auto value = parse_json(read_source_file(rel), &error);
  EXPECT_TRUE(value.has_value()) << rel << ": " << error;
  return value.value_or(JsonValue());
}

// Each row of the table has a name in "case", the JSON to check in "value" and the expected
// verdict in "valid", which must be a boolean because the pointer from get_if is dereferenced
// unchecked.
TEST(ProtocolSchemas, CaseTableGetsItsVerdicts) {
  const JsonValue cases = source_json("tests/app/protocol_schema_cases.json");
  const std::pair<const char*, const JsonSchema*> kinds[] = {{"events", events_schema()},
                                                             {"commands", commands_schema()}};
  for (const auto& [kind, schema] : kinds) {
    ASSERT_NE(schema, nullptr) << kind;
    const JsonArray& table = cases.as_object().at(kind).as_array();
    // A lower bound on the rows, so that a table emptied by mistake cannot pass by giving the loop
    // nothing to check.
    EXPECT_GE(table.size(), 20u) << kind;
    for (const JsonValue& c : table) {
      const JsonObject& row = c.as_object();
      SCOPED_TRACE(std::string(kind) + ": " + row.at("case").as_string());
      std::string why;
      const bool valid = schema->validate(row.at("value"), &why);
      EXPECT_EQ(valid, *row.at("valid").get_if<bool>()) << why;
      // A refusal has to come with a reason, since the harnesses show that text when an event is
      // wrong.
      if (!valid) {
        EXPECT_FALSE(why.empty());
      }
    }
  }
}

// The reason must point at the offending value by its path, with array positions counted from 0,
// as in /assignments/0/speakerId for the first assignment.
TEST(ProtocolSchemas, ValidatorNamesWhereAndWhy) {
  const JsonSchema* schema = events_schema();
  ASSERT_NE(schema, nullptr);
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {R"({"tsMs":1,"type":"xyz"})", R"(/type: "xyz" is not one of)"},
      {R"({"tsMs":1,"type":"ready"})", R"(missing required key "targetLang")"},
      {R"({"targetLang":"fr","tsMs":"1","type":"ready"})", R"(/tsMs: expected "integer", got string)"},
      {R"({"extra":1,"targetLang":"fr","tsMs":1,"type":"ready"})", R"(unknown key "extra")"},
      {R"({"assignments":[{"speakerId":"me","utteranceId":2}],"tsMs":1,"type":"speakers_reclustered"})",
       R"(/assignments/0/speakerId: "me" does not match)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string why;
    // The parse result is dereferenced unchecked, so every line in the table must be well-formed
    // JSON that is wrong only by the schema.
    EXPECT_FALSE(schema->validate(*parse_json(c.line), &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// Loading must fail on anything the validator cannot apply. A keyword that was silently ignored
// would let wrong lines pass as valid. The cases include a keyword nested inside a property, a
// reference to a definition that does not exist, an unknown type name and a regular expression
// with an unclosed bracket.
TEST(ProtocolSchemas, SchemasOutsideTheSubsetAreRefused) {
  for (const char* text : {R"({"oneOf":[{"type":"string"}]})", R"({"properties":{"a":{"format":"date"}}})",
                           R"({"$ref":"#/$defs/missing"})", R"({"type":"text"})", R"({"pattern":"("})"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(JsonSchema::from_value(*parse_json(text), &error).has_value());
    EXPECT_NE(error.find("schema"), std::string::npos) << error;
  }
}

// Every event type as its producer fills it: the schema and the lines the
// records write must agree (on values too: patterns, lengths, ranges).
std::vector<CaptionEvent> one_event_of_each_type() {
  constexpr std::int64_t kTs = 1765890001000;
  std::vector<CaptionEvent> events = {
      ReadyEvent{.target_lang = "fr", .ts_ms = kTs},
      DraftEvent{.utterance_id = 1, .source_text = "alpha bravo", .ts_ms = kTs},
  };
  // Two finals, one with translation, speaker and translation time filled in and one with empty
  // strings and 0.0 for them, so the schema is tried on what the record writes in both situations.
  for (const bool with_speaker : {true, false}) {
    events.push_back(FinalEvent{.utterance_id = 2,
                                .source_text = "hello world",
                                .translated_text = with_speaker ? "[French] hello world" : "",
                                .source_lang = "en",
                                .target_lang = "fr",
                                .speaker_id = with_speaker ? "spk_1" : "",
                                .speaker_channel = with_speaker ? "remote" : "",
                                .start_ms = 1000,
                                .end_ms = 3560,
                                .speech_end_ms = 3560,
                                .committed_ts_ms = 1765890000900,
                                .mt_total_ms = with_speaker ? 180.5 : 0.0,
                                .ts_ms = kTs});
  }
  events.push_back(TranslationDeltaEvent{.utterance_id = 2, .text = "[French] hello", .ts_ms = kTs});
  events.push_back(MetricsEvent{.asr_rtf = 0.02, .mt_ttft_ms = 12, .queue_depth = 1, .ts_ms = kTs});
  events.push_back(SpeakersReclusteredEvent{.assignments = {{2, "spk_1"}, {4, "spk_2"}}, .ts_ms = kTs});
  events.push_back(
      ErrorEvent{.code = "MT_SERVER_DOWN", .message = "local translation backend is unavailable", .ts_ms = kTs});
  events.push_back(FlushedEvent{.ts_ms = kTs});
  events.push_back(DroppedEvent{.utterance_id = 3, .reason = "silence", .ts_ms = kTs});
  events.push_back(StatusEvent{.status = {.translation_server = ServerState::starting}, .ts_ms = kTs});
  return events;
}

TEST(ProtocolSchemas, EveryEventTypeTheEngineWritesMatches) {
  const JsonSchema* schema = events_schema();
  ASSERT_NE(schema, nullptr);
  std::set<std::string> written;
  for (const CaptionEvent& event : one_event_of_each_type()) {
    const std::string line = event.to_json_line();
    std::string why;
    EXPECT_TRUE(schema->validate(*parse_json(line), &why)) << why << ": " << line;
    written.insert(std::string(event.type()));
  }
  // The set holds distinct type names, so the two finals count once and the 11 events give 10
  // names. A new alternative in the variant makes this fail until a sample of it is added above.
  EXPECT_EQ(written.size(), std::variant_size_v<CaptionEvent::Body>) << "one of each type";
}

TEST(ProtocolSchemas, CommandsTheTestsSendMatch) {
  const JsonSchema* schema = commands_schema();
  ASSERT_NE(schema, nullptr);
  // One block of a constant non-zero sample; only the form of the audio lines matters here, not
  // the sound.
  const std::vector<std::int16_t> samples(kBlock, 7);
  const std::vector<std::string> lines = {
      stringify_json(start_command()),
      stringify_json(start_command(translation_members("fr", true))),
      audio_line(samples.data(), samples.size()),
      dual_audio_line(samples.data(), samples.data(), samples.size()),
  };
  for (const std::string& line : lines) {
    std::string why;
    // Audio lines are long, so a failure shows just their first 200 characters.
    EXPECT_TRUE(schema->validate(*parse_json(line), &why)) << why << ": " << line.substr(0, 200);
  }
}

// The sessions shown in the documents ("> " host to engine, "< " engine to
// host): each event matches, and each command matches unless the engine's
// next line shows it rejected.
TEST(ProtocolSchemas, DocumentedSessionsMatch) {
  const JsonSchema* events = events_schema();
  const JsonSchema* commands = commands_schema();
  ASSERT_NE(events, nullptr);
  ASSERT_NE(commands, nullptr);
  for (const char* doc : {"README.md", "docs/protocol.md"}) {
    std::istringstream text(read_source_file(doc));
    std::vector<std::pair<char, std::string>> lines;
    for (std::string line; std::getline(text, line);) {
      // An indented "> {...}" or "< {...}".
      const std::size_t at = line.find_first_not_of(' ');
      // Only indented lines count: a Markdown block quote with its ">" in the first column is not
      // a command. The length test leaves room for the direction, a space and the brace.
      if (at == 0 || at == std::string::npos || line.size() < at + 3) continue;
      const char direction = line[at];
      if ((direction == '<' || direction == '>') && line.compare(at + 1, 2, " {") == 0) {
        // Keeps the text from the brace on: with the ">" at column 4, the JSON starts at column 6.
        lines.emplace_back(direction, line.substr(at + 2));
      }
    }
    // Without a minimum, a change in how the documents lay out their sessions would leave nothing
    // to check and still pass.
    EXPECT_GE(lines.size(), 4u) << doc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& [direction, json] = lines[i];
      SCOPED_TRACE(std::string(doc) + ": " + json);
      std::string error;
      const auto value = parse_json(json, &error);
      ASSERT_TRUE(value.has_value()) << error;
      if (direction == '<') {
        EXPECT_TRUE(events->validate(*value, &error)) << error;
      } else if (!commands->validate(*value, &error)) {
        // Only the line directly after the command is looked at, so a rejected example must be
        // followed at once by its error event. A command that validates passes whatever the answer
        // shown.
        const bool answered_with_error = i + 1 < lines.size() && lines[i + 1].first == '<' &&
                                         lines[i + 1].second.find(R"("type":"error")") != std::string::npos;
        EXPECT_TRUE(answered_with_error) << "command rejected (" << error << ") but shown as accepted";
      }
    }
  }
}

// The check itself: a wrong event line read through each harness fails the
// test that reads it, with the reason.
struct WrongLine {
  // The line as the fake engine prints it, and a part of the failure message it must cause.
  const char* line;
  const char* reason;
};

const WrongLine kWrongLines[] = {
    {R"({"targetLang":"fr","tsMs":"1","type":"ready"})", R"(/tsMs: expected "integer", got string)"},
    {R"({"tsMs":1,"type":"ready"})", R"(missing required key "targetLang")"},
    {R"({"tsMs":1,"type":"bogus"})", R"(/type: "bogus" is not one of)"},
    {R"({"extra":1,"targetLang":"fr","tsMs":1,"type":"ready"})", R"(unknown key "extra")"},
};

// A stand-in for the engine that writes `lines` on its standard output.
std::vector<std::string> printing(const std::vector<std::string>& lines) {
  // With sh -c, the argument after the script becomes $0, so the extra "sh" keeps the first line
  // from being swallowed. printf repeats its format for each remaining argument, which puts every
  // line on its own row, and %s leaves backslashes in the JSON alone.
  std::vector<std::string> args = {"-c", R"(printf '%s\n' "$@")", "sh"};
  args.insert(args.end(), lines.begin(), lines.end());
  return args;
}

TEST(EventLineCheck, WrongEventsFailTheTestReadingThem) {
  std::vector<std::string> lines = {R"({"targetLang":"fr","tsMs":1,"type":"ready"})"};
  for (const WrongLine& w : kWrongLines) lines.emplace_back(w.line);

  HostSession session(printing(lines), {}, "/bin/sh");
  ASSERT_TRUE(session.next().has_value());  // a good one passes
  // The events arrive in the order they were printed, so this loop must walk the table in the
  // order used to build the output.
  for (const WrongLine& w : kWrongLines) {
    SCOPED_TRACE(w.line);
    std::optional<Event> event;
    // Passes only if the statement causes exactly one non-fatal failure whose message contains the
    // reason. The event must still be returned, so that a test reading it can go on.
    EXPECT_NONFATAL_FAILURE(event = session.next(), w.reason);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->line, w.line);
  }

  EngineProcess process(printing({kWrongLines[0].line}), {}, "/bin/sh");
  EXPECT_NONFATAL_FAILURE(process.read_event(), kWrongLines[0].reason);

  EventRecorder recorder;
  // This event never becomes a line from a child process: the sink is called directly, and the
  // source text left empty breaks the schema's minimum length.
  EXPECT_NONFATAL_FAILURE(recorder.sink()(DraftEvent{.utterance_id = 1, .ts_ms = 1}),
                          R"(/sourceText: "" is shorter than 1 characters)");
}

}  // namespace
}  // namespace captions::testing
