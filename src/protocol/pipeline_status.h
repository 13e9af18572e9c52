#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/engine_config.h"
#include "protocol/wire_fields.h"
#include "servers/server_state.h"

namespace captions {

// A model server's state on the wire: its name.
constexpr std::string_view wire_name(ServerState state) { return server_state_name(state); }

// A snapshot of how far the engine has got, for the host's "status" command.
// Times are stream milliseconds.
struct PipelineStatus {
  bool running = false;
  std::string tier{kStandardTier};
  // Audio (or external transcript time) received since the run started.
  std::int64_t audio_received_ms = 0;
  // End of the latest utterance the worker has finished (final emitted or
  // dropped).
  std::int64_t last_finished_end_ms = 0;
  // How far finished captions trail the audio received: from the start of
  // the oldest utterance still waiting or in work to the audio received; 0
  // when nothing committed is left to finish or the run has ended.
  std::int64_t lag_ms = 0;
  // Utterances waiting for the worker (the one in work not counted).
  std::int32_t queue_depth = 0;
  // Utterances committed (handed to the worker) since the run started.
  std::uint64_t utterances_committed = 0;
  ServerState translation_server = ServerState::off;
  ServerState asr_high_server = ServerState::off;

  static constexpr auto wire_fields() {
    using S = PipelineStatus;
    return std::tuple{WireField{"running", &S::running},
                      WireField{"tier", &S::tier},
                      WireField{"audioReceivedMs", &S::audio_received_ms},
                      WireField{"lastFinishedEndMs", &S::last_finished_end_ms},
                      WireField{"lagMs", &S::lag_ms},
                      WireField{"queueDepth", &S::queue_depth},
                      WireField{"utterancesCommitted", &S::utterances_committed},
                      wire_group("servers", WireField{"asrHigh", &S::asr_high_server},
                                 WireField{"translation", &S::translation_server})};
  }
};

}  // namespace captions
