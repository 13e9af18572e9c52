// The event records against docs/events.schema.json: every type the engine
// can write, each with exactly the keys its record lists, of the kinds and
// required as the record writes them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>

#include "protocol/caption_event.h"
#include "support/schema_documents.h"

namespace captions::testing {
namespace {

const JsonValue& events_document() { return schema_document("events.schema.json"); }

template <class Each, std::size_t I = 0>
void for_each_event_type(Each&& each) {
  if constexpr (I < std::variant_size_v<CaptionEvent::Body>) {
    each(std::variant_alternative_t<I, CaptionEvent::Body>{});
    for_each_event_type<Each, I + 1>(std::forward<Each>(each));
  }
}

TEST(EventsSchema, NamesEveryTypeTheEngineWrites) {
  std::set<std::string> written;
  for_each_event_type([&](const auto& event) { written.insert(std::string(event.kType)); });
  EXPECT_EQ(schema_tags(events_document(), "type"), written);
}

TEST(EventsSchema, EachTypesKeysAreItsRecords) {
  const auto schemas = schemas_by_tag(events_document(), "type");
  for_each_event_type([&](const auto& event) {
    using Event = std::decay_t<decltype(event)>;
    SCOPED_TRACE(std::string(Event::kType));
    const auto it = schemas.find(std::string(Event::kType));
    ASSERT_NE(it, schemas.end());
    expect_schema_lists(events_document(), *it->second, wire_keys<Event>(), "type", true);
  });
}

}  // namespace
}  // namespace captions::testing
