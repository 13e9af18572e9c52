// The host command handler: one input line in, event lines out. Every line
// written must be one line of strict UTF-8 holding a JSON object, whatever
// bytes came in. The pipeline is never started with models (no models
// folder is reachable from the corpus), so "start" fails as a host's typo
// would; every other command runs against the idle engine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/event_output.h"
#include "app/host_commands.h"
#include "common/json.h"
#include "common/utf8.h"
#include "fuzz_check.h"
#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"

namespace {

void check_lines(const std::string& output) {
  using namespace captions;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string_view line(output.data() + at, end - at);
    FUZZ_CHECK(is_valid_utf8(line));
    const auto value = parse_json(line);
    FUZZ_CHECK(value.has_value() && value->is(JsonKind::object));
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  static CaptionsPipeline pipeline;
  std::string out;
  HostCommands commands(pipeline, EngineConfig{},
                        [&out](const CaptionEvent& event) { out += event_line_text(event); });
  commands.handle_line(std::string(reinterpret_cast<const char*>(data), size));
  check_lines(out);
  return 0;
}
