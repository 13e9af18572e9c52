#pragma once

namespace captions {

// Reasons of a "dropped" notice: why the worker ended an utterance without
// a final.
inline constexpr const char* kDroppedSilence = "silence";
inline constexpr const char* kDroppedNoSpeech = "no_speech";
inline constexpr const char* kDroppedImplausible = "implausible";
// Re-recognition failed (or its server was down) and the streaming
// recogniser heard no words: what was said is unknown, so the host hears of
// the utterance even when it showed no drafts of it.
inline constexpr const char* kDroppedRecognitionFailed = "recognition_failed";

}  // namespace captions
