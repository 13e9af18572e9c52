// Damaged model files make AsrRuntime::init fail with a message naming the
// file, where sherpa-onnx alone would end the process.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_internals.h"
#include "support/bad_model_cases.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"

namespace captions {
namespace {

using testing::BadModelCase;
using testing::ModelsCopy;
using testing::standard_paths;

bool init_standard(AsrRuntime& runtime, const std::string& dir, std::string* error) {
  return runtime.init(AsrRuntimeConfig{standard_paths(dir), 2, {"Tallowin"}, /*load_qwen06b=*/true, 0.55f, 20.0f},
                      error);
}

class DamagedModel : public ::testing::TestWithParam<BadModelCase> {};

TEST_P(DamagedModel, FailsInitWithTheFileAndTheProblem) {
  const BadModelCase& c = GetParam();
  ModelsCopy models;
  c.damage(models.path(c.file));
  AsrRuntime runtime;
  std::string error;
  EXPECT_FALSE(init_standard(runtime, models.dir(), &error));
  const std::string prefix = "invalid " + c.role + " model file " + models.path(c.file) + ": ";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  // Whatever was loaded before the bad file is released again.
  EXPECT_FALSE(runtime.has_qwen06b());
  EXPECT_FALSE(runtime.has_speaker_embedding());
  EXPECT_TRUE(runtime.speech_active());
}

INSTANTIATE_TEST_SUITE_P(ModelCheckRuntime, DamagedModel,
                         ::testing::ValuesIn(testing::bad_model_cases()),
                         [](const auto& info) { return testing::bad_model_case_test_name(info.param); });

// A speaker model that is absent still only switches its feature off; one
// that is present is checked before the others rely on it.
TEST(ModelCheckRuntime, SegmentationModelIsCheckedOnlyWhenItWouldBeLoaded) {
  ModelsCopy models;
  testing::make_empty(models.path(testing::kSegmentation));
  models.remove(testing::kEmbedding);
  AsrRuntime runtime;
  std::string error;
  ASSERT_TRUE(init_standard(runtime, models.dir(), &error)) << error;
  EXPECT_FALSE(runtime.has_speaker_embedding());
  EXPECT_FALSE(runtime.has_speaker_segmentation());
}

TEST(ModelCheckRuntime, HotwordUpdateRefusesATokenizerThatLostItsFiles) {
  ModelsCopy models;
  AsrRuntime runtime;
  std::string error;
  ASSERT_TRUE(init_standard(runtime, models.dir(), &error)) << error;
  const std::string config = models.path("qwen3-asr-0.6b/tokenizer/tokenizer_config.json");
  testing::replace_with_directory(config);
  EXPECT_FALSE(runtime.update_qwen06b_hotwords({"Kubernetes"}, &error));
  EXPECT_EQ(error, "invalid Qwen3-ASR-0.6B model file " + config + ": is a directory, not a file");
  EXPECT_FALSE(runtime.has_qwen06b());
  EXPECT_FALSE(runtime.speech_active());  // the streaming models stay loaded
}

std::vector<BadModelCase> cases_named(const std::vector<std::string>& names) {
  std::vector<BadModelCase> cases = testing::bad_model_cases();
  std::erase_if(cases, [&](const BadModelCase& c) {
    return std::find(names.begin(), names.end(), c.name) == names.end();
  });
  return cases;
}

// The damage is real: without the checks the same files end the process
// (exit 255 or a crash), during init or at the first use.
std::vector<BadModelCase> fatal_without_checks() {
  return cases_named({"vad inputs reordered", "encoder unknown model_type",
                      "qwen tokenizer without <asr_text>", "embedding unknown framework",
                      testing::kEmbedding + " without language",
                      testing::kSegmentation + " without num_classes"});
}

// These make onnxruntime throw out of the library's create call, which
// aborted the engine until every call into the library caught them: now the
// create counts as failed even without the checks.
class UncheckedThrowingModel : public ::testing::TestWithParam<BadModelCase> {};

TEST_P(UncheckedThrowingModel, FailsInitInsteadOfEndingTheProcess) {
  const BadModelCase& c = GetParam();
  ModelsCopy models;
  c.damage(models.path(c.file));
  AsrRuntime runtime;
  AsrRuntimeInternals::set_model_checks(runtime, false);
  std::string error;
  {
#if defined(__SANITIZE_ADDRESS__)
    // The library leaks the few bytes of the object whose construction
    // threw; that is not the engine's to free.
    __lsan::ScopedDisabler library_leak;
#endif
    EXPECT_FALSE(init_standard(runtime, models.dir(), &error));
  }
  EXPECT_EQ(error, "failed to create " + c.role + (c.role == "X-ASR-480ms"
                                                       ? " OnlineRecognizer"
                                                       : " OfflineRecognizer"));
  EXPECT_TRUE(runtime.speech_active()) << "nothing stays loaded";
}

INSTANTIATE_TEST_SUITE_P(ModelCheckRuntime, UncheckedThrowingModel,
                         ::testing::ValuesIn(cases_named({"decoder input of wrong type",
                                                        "qwen decoder corrupt"})),
                         [](const auto& info) { return testing::bad_model_case_test_name(info.param); });

// A death test's child runs the test again from its start, makes its own
// copy of the models and dies before it could remove it. Inside this scope
// temporary files (the child's included: it inherits TMPDIR) go to a folder
// this process removes afterwards.
struct TempDirForChildren {
  testing::TempDir dir;
  testing::ScopedEnv tmpdir{"TMPDIR", dir.path()};
};

class UncheckedDamagedModelDeathTest : public ::testing::TestWithParam<BadModelCase> {};

TEST_P(UncheckedDamagedModelDeathTest, EndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BadModelCase& c = GetParam();
  const TempDirForChildren scratch;
  ModelsCopy models;
  c.damage(models.path(c.file));
  // noexcept: an exception that escaped would end the process, as it would
  // in the engine, instead of being caught by the test framework.
  const auto run_unchecked = [&]() noexcept {
    AsrRuntime runtime;
    AsrRuntimeInternals::set_model_checks(runtime, false);
    if (init_standard(runtime, models.dir(), nullptr)) {
      const std::vector<float> speech = testing::read_speech("en_two_sentences.wav");
      std::vector<VadSpeechSegment> segments;
      runtime.feed_streaming(speech.data(), speech.size(), segments);
      runtime.refine_qwen06b(speech.data(), 16000 * 3);
      runtime.extract_speaker_embedding(speech.data(), speech.size());
      runtime.segment_speakers(speech.data(), speech.size());
    }
    std::exit(0);
  };
  EXPECT_EXIT(run_unchecked(), [](int status) { return status != 0; }, "");
}

INSTANTIATE_TEST_SUITE_P(ModelCheckRuntime, UncheckedDamagedModelDeathTest,
                         ::testing::ValuesIn(fatal_without_checks()),
                         [](const auto& info) { return testing::bad_model_case_test_name(info.param); });

}  // namespace
}  // namespace captions
