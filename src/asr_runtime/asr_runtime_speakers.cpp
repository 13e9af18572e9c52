/*
 * Runs the speaker models over one complete block of audio and copies their output into plain
 * vectors. Each public call first checks its model and input, then runs its Impl helper inside
 * without_exceptions. The embedding path feeds a fresh stream and closes it before computing,
 * while the diarization path hands over the samples in one call. Between calls only the run
 * counters change.
 */
#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_state.h"
#include "asr_runtime/sherpa_configs.h"
#include "asr_runtime/sherpa_guard.h"

namespace captions {

std::vector<float> AsrRuntime::extract_speaker_embedding(const float* samples,
                                                         std::size_t count) {
  Impl& s = *impl_;
  if (!s.embedding_extractor || s.embedding_dim < 1 || count == 0 || samples == nullptr) {
    return {};
  }
  return without_exceptions([&] { return s.compute_embedding(samples, count); });
}

std::vector<float> AsrRuntime::Impl::compute_embedding(const float* samples,
                                                       std::size_t count) const {
  const Impl& s = *this;
  const OnlineStreamHandle stream(
      SherpaOnnxSpeakerEmbeddingExtractorCreateStream(s.embedding_extractor.get()));
  if (!stream) return {};
  SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), kSampleRate, samples,
                                       static_cast<int32_t>(count));
  SherpaOnnxOnlineStreamInputFinished(stream.get());
  if (!SherpaOnnxSpeakerEmbeddingExtractorIsReady(s.embedding_extractor.get(), stream.get())) {
    return {};
  }
  // Counted only once the extractor is ready, so a block it cannot use leaves the counter alone.
  ++s.embeddings_run;
  const EmbeddingHandle embedding(
      SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(s.embedding_extractor.get(),
                                                          stream.get()));
  if (!embedding) return {};
  // The returned array carries no length, so embedding_dim must belong to the loaded extractor;
  // with 192, elements 0 to 191 are copied.
  return std::vector<float>(embedding.get(), embedding.get() + s.embedding_dim);
}

std::vector<DiarizationTurn> AsrRuntime::segment_speakers(const float* samples,
                                                          std::size_t count) {
  Impl& s = *impl_;
  if (!s.diarization || count == 0 || samples == nullptr) return {};
  // Counted before the attempt, so a run that fails or finds no turns still counts, unlike an
  // embedding whose stream was not ready.
  ++s.segmentations_run;
  return without_exceptions([&] { return s.find_turns(samples, count); });
}

std::vector<DiarizationTurn> AsrRuntime::Impl::find_turns(const float* samples,
                                                          std::size_t count) const {
  const Impl& s = *this;
  const DiarizationResultHandle result(SherpaOnnxOfflineSpeakerDiarizationProcess(
      s.diarization.get(), samples, static_cast<int32_t>(count)));
  if (!result) return {};
  const int32_t n = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(result.get());
  if (n < 1) return {};
  // The sorted array has no length of its own; n, read from the same result, bounds the loop
  // below.
  const DiarizationSegmentsHandle segments(
      SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(result.get()));
  if (!segments) return {};
  std::vector<DiarizationTurn> turns;
  turns.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const SherpaOnnxOfflineSpeakerDiarizationSegment& seg = segments.get()[i];
    turns.push_back({seg.start, seg.end, seg.speaker});
  }
  return turns;
}

}  // namespace captions
