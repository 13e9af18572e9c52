// Speaker attribution costs: re-clustering a long session (with and beyond
// the clustered-utterance bound), one online assignment against 16 speakers,
// and the high-band ratio of a 10 s utterance. Allocation counters come from
// the replaced global operator new below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "speakers/audio_measures.h"
#include "speakers/embedding_vectors.h"
#include "speakers/speaker_clusterer.h"

namespace {

// Times three speaker operations on synthetic data and measures the heap use of re-clustering.
// Plain new and delete go through counted_alloc and counted_free, which keep the shared counters
// up to date. Each benchmark first builds its input from fixed seeds, outside the timed loop.
// BM_Recluster reads the counters before and after its loop and reports the differences.
std::atomic<std::size_t> g_allocated_bytes{0};
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_live_bytes{0};
std::atomic<std::size_t> g_peak_live_bytes{0};

// The size of a block is kept in front of it. A header as long as the strictest ordinary alignment
// leaves the pointer behind it aligned as malloc's own result is.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the value before the addition, so size is added once more to get the level
  // this allocation reached.
  const std::size_t live = g_live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak_live_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this level is stored or another thread
  // has stored one at least as high.
  while (live > peak && !g_peak_live_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  // Steps back to the address malloc gave: free needs that one, and the size to subtract is stored
  // there.
  void* block = static_cast<char*>(p) - kHeader;
  g_live_bytes.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace captions {
namespace {

constexpr std::size_t kEmbeddingDims = 192;  // the speaker model's embedding size

// Unit-length speaker directions and noisy utterance embeddings around them.
class SyntheticVoices {
 public:
  SyntheticVoices(std::size_t voices, unsigned seed) : rng_(seed) {
    std::normal_distribution<float> unit(0.0f, 1.0f);
    centres_.resize(voices, std::vector<float>(kEmbeddingDims));
    for (auto& c : centres_) {
      for (float& x : c) x = unit(rng_);
      l2_normalize_embedding(c);
    }
  }

  std::vector<float> utterance(std::size_t voice) {
    std::normal_distribution<float> noise(0.0f, 0.07f);  // similarity to the centre about 0.6
    // The modulo lets callers pass a running index: with 16 voices, index 35 uses voice 3.
    std::vector<float> e = centres_[voice % centres_.size()];
    for (float& x : e) x += noise(rng_);
    return e;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::vector<float>> centres_;
};

// Feeds a new clusterer utterances with ids from 1, each by a randomly picked voice. Spans are
// 2500 long and start 4000 apart, so they don't overlap: the second runs from 4000 to 6500.
SpeakerClusterer session(std::size_t utterances, std::size_t voices) {
  SyntheticVoices v(voices, 42);
  std::mt19937 pick(7);
  SpeakerClusterer c;
  for (std::size_t i = 0; i < utterances; ++i) {
    const std::int64_t start = static_cast<std::int64_t>(i) * 4000;
    c.assign_online(i + 1, start, start + 2500, "remote", v.utterance(pick() % voices), 0.2f);
  }
  return c;
}

void BM_Recluster(benchmark::State& state) {
  SpeakerClusterer c = session(static_cast<std::size_t>(state.range(0)), 6);
  std::size_t speakers = 0;
  const std::size_t bytes_before = g_allocated_bytes.load();
  const std::size_t allocations_before = g_allocations.load();
  const std::size_t live_before = g_live_bytes.load();
  // The peak restarts at what is live now, session included, so peak_extra_MB shows only what the
  // loop adds on top. It is a high-water mark and is not divided by the iterations.
  g_peak_live_bytes.store(live_before);
  for (auto _ : state) {
    // The clustering work is the same on every call; only the first call
    // reports changed labels.
    benchmark::DoNotOptimize(c.recluster(0));
    speakers = c.speakers().size();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["speakers"] = static_cast<double>(speakers);
  state.counters["alloc_MB_per_call"] =
      static_cast<double>(g_allocated_bytes.load() - bytes_before) / iterations / (1024.0 * 1024.0);
  state.counters["allocs_per_call"] = static_cast<double>(g_allocations.load() - allocations_before) / iterations;
  state.counters["peak_extra_MB"] =
      static_cast<double>(g_peak_live_bytes.load() - live_before) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Recluster)->Arg(600)->Arg(700)->Unit(benchmark::kMillisecond);

void BM_AssignOnline16Speakers(benchmark::State& state) {
  SyntheticVoices voices(16, 3);
  std::vector<std::vector<float>> utterances;
  for (std::size_t i = 0; i < 256; ++i) utterances.push_back(voices.utterance(i));
  auto fresh = [&] {
    SpeakerClusterer c;
    // The first 64 utterances go round the 16 voices four times, so every voice has been heard
    // before timing starts.
    for (std::size_t i = 0; i < 64; ++i) c.assign_online(i + 1, 0, 2500, "remote", utterances[i], 0.2f);
    return c;
  };
  SpeakerClusterer c = fresh();
  // Timed ids start above the 64 used by fresh() and keep rising after a rebuild, so they don't
  // repeat.
  std::uint64_t id = 1000;
  for (auto _ : state) {
    if (c.history().size() >= 20000) {  // keep the history (and memory) bounded
      state.PauseTiming();
      c = fresh();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(c.assign_online(id, 0, 2500, "remote", utterances[id % utterances.size()], 0.2f));
    ++id;
  }
  state.counters["speakers"] = static_cast<double>(c.speakers().size());
}
BENCHMARK(BM_AssignOnline16Speakers)->Unit(benchmark::kMicrosecond);

void BM_HighbandRatio10s(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  std::vector<float> audio(160000);
  for (float& x : audio) x = dist(rng);
  for (auto _ : state) benchmark::DoNotOptimize(compute_highband_energy_ratio_16k(audio.data(), audio.size()));
}
BENCHMARK(BM_HighbandRatio10s)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace captions
