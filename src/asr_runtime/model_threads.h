#pragma once

namespace captions {

// How many onnxruntime threads each speech model gets. A model given more
// than one thread owns a pool whose idle threads spin between runs, so only
// the offline recogniser, whose large model gains from them, gets more.

// The offline recogniser: the runtime's count, but never every core of the
// machine, so that live intake (streaming recogniser and VAD on the host's
// thread) always keeps one. `hardware_threads` is 0 when unknown.
int offline_recognizer_threads(int threads, unsigned hardware_threads);

// The speaker-embedding extractor and the speaker segmentation (with its
// own embedding extractor) work on a few seconds of audio at a time; extra
// threads made them no faster, only busier.
inline constexpr int kSpeakerModelThreads = 1;

}  // namespace captions
