/*
 * Answers each CaptionEvent query by visiting the record its variant holds, so a type added to
 * Body must supply kType, ts_ms and its wire fields.
 */
#include "protocol/caption_event.h"

#include <chrono>

#include "common/json.h"

namespace captions {

std::int64_t wall_clock_ms() {
  // The system clock can be set back, so a later call may return less; don't measure durations
  // with it.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string_view CaptionEvent::type() const {
  return std::visit([](const auto& event) { return std::decay_t<decltype(event)>::kType; }, body_);
}

std::int64_t CaptionEvent::ts_ms() const {
  return std::visit([](const auto& event) { return event.ts_ms; }, body_);
}

void CaptionEvent::set_ts_ms(std::int64_t ms) {
  std::visit([ms](auto& event) { event.ts_ms = ms; }, body_);
}

std::string CaptionEvent::to_json_line() const {
  JsonObject object;
  object.emplace("type", type());
  std::visit([&object](const auto& event) { write_wire_fields(event, object); }, body_);
  return stringify_json(JsonValue(std::move(object)));
}

}  // namespace captions
