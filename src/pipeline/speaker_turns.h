#pragma once

#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "pipeline/queued_utterance.h"
#include "pipeline/speaker_labels.h"

namespace captions {

// Cuts an utterance with audio where its speaker changes, using the speaker
// models of `asr` and the clustering's threshold. Returns the pieces in
// order (the first keeps the utterance's id, the others take the following
// ones), or nothing when it is one speaker's; may then record the
// embedding of its speaker audio in `utterance`. The caller checks that the
// utterance qualifies (audio, speaker models, not the local microphone).
// Worker thread.
std::vector<QueuedUtterance> split_at_speaker_turns(AsrRuntime& asr, SpeakerLabels& speakers,
                                                    QueuedUtterance& utterance);

}  // namespace captions
