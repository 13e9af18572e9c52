// The command records and the members of "start" (the option table) against
// docs/commands.schema.json: the schema a host checks its lines with must
// name what the engine reads, with the kinds, defaults and ranges it reads
// them with.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "protocol/engine_options.h"
#include "protocol/host_command.h"
#include "support/schema_documents.h"

namespace captions::testing {
namespace {

// The document that references are resolved against, so it is passed along with each schema taken
// from it.
const JsonValue& commands_document() { return schema_document("commands.schema.json"); }

std::map<std::string, const JsonValue*> schema_per_command() { return schemas_by_tag(commands_document(), "cmd"); }

// Calls `each` with a fresh record of every command that has a name.
template <class Each, std::size_t I = 0>
void for_each_command(Each&& each) {
  if constexpr (I < std::variant_size_v<HostCommandBody>) {
    using Command = std::variant_alternative_t<I, HostCommandBody>;
    // An alternative without kName has no fixed name to look up in the schema, so it is passed
    // over at compile time. The record is default constructed, so its members hold the defaults
    // that the tests below compare.
    if constexpr (requires { Command::kName; }) each(Command{});
    for_each_command<Each, I + 1>(std::forward<Each>(each));
  }
}

const JsonObject& properties_of(const JsonValue& schema) {
  return resolve_schema_ref(commands_document(), schema).as_object().at("properties").as_object();
}

TEST(CommandsSchema, NamesTheCommandsTheEngineReads) {
  std::set<std::string> read;
  for_each_command([&](const auto& command) { read.insert(std::string(command.kName)); });
  EXPECT_EQ(schema_tags(commands_document(), "cmd"), read);
  std::set<std::string> with_schema;
  for (const auto& [name, schema] : schema_per_command()) with_schema.insert(name);
  // The later tests look commands up in this map with at(), which throws for a name that is not
  // there, so a missing schema is reported here by name first.
  EXPECT_EQ(with_schema, read);
}

TEST(CommandsSchema, EachCommandsMembersAreItsRecordsWithItsDefaults) {
  const auto schemas = schema_per_command();
  for_each_command([&](const auto& command) {
    using Command = std::decay_t<decltype(command)>;
    // The members of start come from the option table rather than from a record's own list, so the
    // next test covers it.
    if constexpr (!std::is_same_v<Command, StartCommand>) {
      SCOPED_TRACE(std::string(Command::kName));
      const JsonValue& schema = *schemas.at(std::string(Command::kName));
      expect_schema_lists(commands_document(), schema, wire_keys<Command>(), "cmd", false);
      JsonObject defaults;
      // Writing out a default constructed record gives the defaults under their wire names, the
      // same names the schema's properties use.
      write_wire_fields(command, defaults);
      for (const auto& [key, property] : properties_of(schema)) {
        const JsonObject& resolved = resolve_schema_ref(commands_document(), property).as_object();
        // A default is optional for these commands: a property that states none is accepted, but
        // one that is stated has to match the record.
        if (const auto it = resolved.find("default"); it != resolved.end()) {
          // Both sides are compared as JSON text, so a difference in kind shows too: the string
          // "false" keeps its quotes and differs from the boolean.
          EXPECT_EQ(stringify_json(defaults.at(key)), stringify_json(it->second)) << key;
        }
      }
    }
  });
}

TEST(CommandsSchema, StartListsEveryMemberOfTheOptionTableWithItsDefaultAndRange) {
  const JsonValue& start = *schema_per_command().at("start");
  std::vector<WireKey> keys;
  for (const EngineOption& option : engine_options()) {
    // An option with an empty member name cannot be set through start, so the schema must not list
    // it.
    if (!option.member.empty()) keys.push_back(option_member_key(option));
  }
  expect_schema_lists(commands_document(), start, keys, "cmd", false);

  const JsonObject& properties = properties_of(start);
  for (const EngineOption& option : engine_options()) {
    const auto it = properties.find(option.member);
    // The key lists are already compared above, so a member the schema lacks is skipped here
    // instead of dereferencing end().
    if (option.member.empty() || it == properties.end()) continue;
    SCOPED_TRACE(std::string(option.member));
    const JsonObject& member = resolve_schema_ref(commands_document(), it->second).as_object();
    ASSERT_EQ(member.count("default"), 1u) << "every member of start says its default";
    EXPECT_EQ(stringify_json(member.at("default")), stringify_json(option_default(option)));
    // An absent bound becomes nullopt and so equals an option that has no limit on that side. A
    // bound that is present has to be an integer, because the result of get_if is dereferenced
    // unchecked.
    const auto bound = [&](const char* name) -> std::optional<std::int64_t> {
      const auto b = member.find(name);
      if (b == member.end()) return std::nullopt;
      return *b->second.get_if<std::int64_t>();
    };
    EXPECT_EQ(bound("minimum"), option.minimum);
    EXPECT_EQ(bound("maximum"), option.maximum);
    std::vector<std::string> choices;
    if (const auto e = member.find("enum"); e != member.end()) {
      for (const JsonValue& choice : e->second.as_array()) choices.push_back(choice.as_string());
    }
    // Without an enum the list stays empty, which matches an option with no choices. The order of
    // the choices counts as well.
    EXPECT_EQ(choices, std::vector<std::string>(option.choices.begin(), option.choices.end()));
    // A member without an option has no README row: its help is the
    // schema's.
    if (option.flag.empty()) {
      const auto description = member.find("description");
      ASSERT_NE(description, member.end());
      EXPECT_EQ(description->second.as_string(), option.help);
    }
  }
}

}  // namespace
}  // namespace captions::testing
