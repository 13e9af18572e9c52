#pragma once

#include <cstdint>
#include <string>

#include "servers/server_state.h"

namespace captions {

// A snapshot of how far the engine has got, for the host's "status" command.
// Times are stream milliseconds.
struct PipelineStatus {
  bool running = false;
  std::string tier = "standard";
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
};

}  // namespace captions
