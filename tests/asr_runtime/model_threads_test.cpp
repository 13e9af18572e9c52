// How many onnxruntime threads each speech model gets, and that models
// which gain nothing from more than one own no idle, spinning pool.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/model_threads.h"
#include "support/fixtures.h"

namespace captions {
namespace {

TEST(OfflineRecognizerThreads, LeaveOneCoreForLiveIntake) {
  struct Case {
    int threads;
    unsigned hardware;
    int used;
  };
  for (const Case c : {Case{4, 2, 1}, Case{4, 4, 3}, Case{4, 8, 4}, Case{8, 4, 3}, Case{1, 1, 1},
                       Case{2, 1, 1}, Case{4, 0, 4}, Case{0, 8, 1}, Case{-2, 0, 1}}) {
    EXPECT_EQ(offline_recognizer_threads(c.threads, c.hardware), c.used)
        << c.threads << " threads on " << c.hardware;
  }
}

std::size_t threads_in_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Every model but the offline recogniser runs on the calling thread, whatever
// the runtime's thread count: no pool threads appear when they load.
TEST(SpeakerModelThreads, NoPoolThreadsBesideTheOfflineRecognizer) {
  if (!std::filesystem::exists(testing::models_dir() + "/silero_vad_v5.onnx")) {
    GTEST_SKIP() << "generated models are missing";
  }
  AsrRuntime runtime;
  const std::size_t before = threads_in_this_process();
  ASSERT_TRUE(runtime.init(AsrRuntimeConfig{testing::standard_paths(), 4, {}, /*load_qwen06b=*/false, 0.55f, 20.0f}));
  ASSERT_TRUE(runtime.has_speaker_segmentation());
  EXPECT_EQ(threads_in_this_process(), before);
}

}  // namespace
}  // namespace captions
