#include "pipeline/speaker_turns.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "common/pcm.h"
#include "speakers/embedding_vectors.h"
#include "speakers/turn_splitting.h"

namespace captions {

namespace {

constexpr std::size_t kMinSplitSamples = 35200;          // 2.2 s
constexpr std::size_t kMinWindowBranchSamples = 38400;   // 2.4 s
constexpr std::size_t kWindow = kSampleRate;             // 1 s
constexpr std::size_t kHop = 8000;                       // 0.5 s
constexpr std::size_t kBoundaryRadius = 1920;
constexpr std::size_t kBoundaryMargin = 12000;
constexpr std::size_t kChangeSideMin = 13600;
constexpr std::size_t kChangeValleyRadius = 4000;
constexpr std::size_t kChangePieceMin = 12800;
// A change point needs more windows than this (see detect_embedding_change_point).
constexpr std::size_t kMaxWindowsWithoutChange = 3;

// A range's embedding as the model gives it (what a speaker label is computed
// from) and normalised (what ranges are compared by).
struct RangeEmbedding {
  std::vector<float> raw;
  std::vector<float> unit;
};

std::optional<RangeEmbedding> embed_range(AsrRuntime& asr, const std::vector<float>& a,
                                          const SampleRange& range) {
  RangeEmbedding e{asr.extract_speaker_embedding(a.data() + range.start, range.end - range.start), {}};
  e.unit = e.raw;
  if (!l2_normalize_embedding(e.unit)) return std::nullopt;
  return e;
}

std::vector<SampleRange> ranges_from_segmentation(AsrRuntime& asr, const std::vector<float>& a) {
  const std::size_t n = a.size();
  const std::vector<DiarizationTurn> turns = asr.segment_speakers(a.data(), n);
  std::vector<SampleRange> ranges = plan_pyannote_utterance_splits(turns, n, kSampleRate, 0.8f);
  // Move each inner boundary to the quietest point nearby when both sides
  // keep enough audio.
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    const std::size_t c =
        find_energy_valley_sample(a.data(), n, ranges[i].end, kBoundaryRadius, kSampleRate);
    if (ranges[i].start + kBoundaryMargin < c && c + kBoundaryMargin < ranges[i + 1].end) {
      ranges[i].end = c;
      ranges[i + 1].start = c;
    }
  }
  return ranges;
}

std::vector<SampleRange> ranges_from_window_embeddings(AsrRuntime& asr,
                                                       const std::vector<float>& a,
                                                       float threshold) {
  const std::size_t n = a.size();
  if (n < kMinWindowBranchSamples) return {};
  // Too few windows fit for a change point: embedding them could not change
  // anything.
  if ((n - kWindow) / kHop + 1 <= kMaxWindowsWithoutChange) return {};
  std::vector<std::vector<float>> windows;
  for (std::size_t start = 0; start + kWindow <= n; start += kHop) {
    auto embedding = embed_range(asr, a, {start, start + kWindow});
    if (!embedding) return {};
    windows.push_back(std::move(embedding->unit));
  }
  const std::size_t change = detect_embedding_change_point(
      windows, kHop, kWindow, n, std::max(threshold - 0.06f, 0.18f), kChangeSideMin);
  if (change == 0 || change >= n) return {};
  const std::size_t cut =
      find_energy_valley_sample(a.data(), n, change, kChangeValleyRadius, kSampleRate);
  if (cut < kChangePieceMin || n - cut < kChangePieceMin) return {};
  return {{0, cut}, {cut, n}};
}

// Neighbouring pieces that sound alike belong together; a merged piece is
// embedded again. False when an embedding fails.
bool merge_alike_neighbours(AsrRuntime& asr, const std::vector<float>& a,
                            std::vector<SampleRange>& ranges,
                            std::vector<RangeEmbedding>& embeddings, float threshold) {
  std::size_t j = 1;
  while (j < ranges.size()) {
    if (cosine_similarity_normalized(embeddings[j - 1].unit, embeddings[j].unit) >= threshold) {
      ranges[j - 1].end = ranges[j].end;
      ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(j));
      embeddings.erase(embeddings.begin() + static_cast<std::ptrdiff_t>(j));
      auto merged = embed_range(asr, a, ranges[j - 1]);
      if (!merged) return false;
      embeddings[j - 1] = std::move(*merged);
    } else {
      ++j;
    }
  }
  return true;
}

// Maps the ranges of the analysis audio (`n` samples) onto the utterance's
// own samples and times: one utterance per range, empty ones left out.
std::vector<QueuedUtterance> cut_into_pieces(const QueuedUtterance& u, std::size_t n,
                                             const std::vector<SampleRange>& ranges,
                                             const std::vector<RangeEmbedding>& embeddings) {
  const std::size_t m = u.samples.size();
  const std::int64_t span = u.end_ms - u.start_ms < 2 ? 1 : u.end_ms - u.start_ms;
  const auto scale = [n](std::size_t position, double length) {
    return std::llround(static_cast<double>(position) / static_cast<double>(n) * length);
  };
  std::vector<QueuedUtterance> pieces;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const std::size_t first = ranges[k].start;
    const std::size_t end = ranges[k].end;
    const auto s0 = static_cast<std::size_t>(scale(first, static_cast<double>(m)));
    const auto s1 =
        std::min(static_cast<std::size_t>(scale(end, static_cast<double>(m))), m);
    if (s0 >= s1) continue;
    QueuedUtterance piece;
    piece.id = u.id + pieces.size();
    piece.start_ms = u.start_ms + scale(first, static_cast<double>(span));
    piece.end_ms = k + 1 == ranges.size() ? u.end_ms
                                          : u.start_ms + scale(end, static_cast<double>(span));
    piece.speech_end_ms = piece.end_ms;
    piece.committed_ts_ms = u.committed_ts_ms;
    piece.samples.assign(u.samples.begin() + static_cast<std::ptrdiff_t>(s0),
                         u.samples.begin() + static_cast<std::ptrdiff_t>(s1));
    if (!u.speaker_samples.empty()) {
      const std::size_t e = std::min(end, u.speaker_samples.size());
      if (first < e) {
        piece.speaker_samples.assign(u.speaker_samples.begin() + static_cast<std::ptrdiff_t>(first),
                                     u.speaker_samples.begin() + static_cast<std::ptrdiff_t>(e));
      }
    }
    piece.speaker_channel = u.speaker_channel;
    piece.turns_checked = true;
    // The piece's speaker audio is exactly this range: its embedding is
    // already known.
    const bool label_audio_is_range = u.speaker_samples.empty()
                                          ? s0 == first && s1 == end
                                          : piece.speaker_samples.size() == end - first;
    if (label_audio_is_range) piece.speaker_embedding = embeddings[k].raw;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// How alike the pieces of one speaker's audio sound.
float speaker_turn_threshold(SpeakerLabels& speakers) {
  return std::clamp(speakers.recluster_threshold() - 0.04f, 0.2f, 0.75f);
}

}  // namespace

std::vector<QueuedUtterance> split_at_speaker_turns(AsrRuntime& asr, SpeakerLabels& speakers,
                                                    QueuedUtterance& u) {
  const std::vector<float>& a = u.speaker_samples.empty() ? u.samples : u.speaker_samples;
  const std::size_t n = a.size();
  if (n < kMinSplitSamples) return {};

  const float threshold = speaker_turn_threshold(speakers);
  std::vector<SampleRange> ranges = asr.has_speaker_segmentation()
                                        ? ranges_from_segmentation(asr, a)
                                        : ranges_from_window_embeddings(asr, a, threshold);
  if (ranges.size() < 2) return {};

  std::vector<RangeEmbedding> embeddings;
  for (const SampleRange& range : ranges) {
    auto embedding = embed_range(asr, a, range);
    if (!embedding) return {};
    embeddings.push_back(std::move(*embedding));
  }
  if (!merge_alike_neighbours(asr, a, ranges, embeddings, threshold)) return {};
  if (ranges.size() < 2) {
    // Merged back into one range over all of the speaker audio: its
    // embedding is the one the speaker label needs.
    u.speaker_embedding = std::move(embeddings.front().raw);
    return {};
  }

  std::vector<QueuedUtterance> pieces = cut_into_pieces(u, n, ranges, embeddings);
  if (pieces.size() < 2) return {};
  return pieces;
}

}  // namespace captions
