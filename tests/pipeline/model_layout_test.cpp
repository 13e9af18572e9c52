/*
 * Checks how a models directory and an EngineConfig turn into model paths, speech recogniser
 * settings and launch specs for two llama-server processes, one translating and one recognising
 * speech. The directory tests build a small tree under a temporary root, look something up, then
 * often change the tree and look again, so the steps within such a test depend on each other. The
 * spec tests need no tree: they start from server_config() with made-up paths, change a field or
 * two and inspect the spec, where an empty optional means that no server is to be launched.
 */
#include "pipeline/model_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/thread_count.h"
#include "protocol/engine_config.h"
#include "support/temp_dir.h"
#include "translation/translation_backend.h"

namespace captions {
namespace {

namespace fs = std::filesystem;

// A fresh models directory per test, removed afterwards.
class ModelsDir : public ::testing::Test {
 protected:
  // Only names a place under the root; tests also use it for entries that must not exist, such as
  // "nope".
  std::string path(const std::string& rel) const { return dir_.file(rel); }
  void make_dir(const std::string& rel) const { fs::create_directories(path(rel)); }
  // Parents come first because std::ofstream creates no directories and would fail without a word.
  // The stream is a temporary, so the file is closed before the next lookup. One byte will do: the
  // lookups are tested on names and file types.
  void make_file(const std::string& rel) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel)) << "x";
  }
  std::string root() const { return dir_.path(); }

  testing::TempDir dir_;
};

using ResolveModelDir = ModelsDir;

// The exact directory is made second, so being created first cannot be why it wins.
TEST_F(ResolveModelDir, ExactDirectoryBeatsPrefixedOne) {
  make_dir("sherpa-onnx-x-asr-480ms-2025-01-01");
  make_dir("x-asr-480ms");
  EXPECT_EQ(resolve_model_dir(root(), "x-asr-480ms", "sherpa-onnx-x-asr-480ms"),
            path("x-asr-480ms"));
}

TEST_F(ResolveModelDir, PrefixIsCaseSensitive) {
  make_dir("sherpa-onnx-qwen3-asr-0.6B-int8");
  EXPECT_EQ(resolve_model_dir(root(), "qwen3-asr-0.6b", "sherpa-onnx-qwen3-asr-0.6B"),
            path("sherpa-onnx-qwen3-asr-0.6B-int8"));

  // Only the case of one letter changes, "0.6B" to "0.6b", and that alone must end the prefix
  // match. The exact name does not match either, as it lacks "sherpa-onnx-".
  fs::rename(path("sherpa-onnx-qwen3-asr-0.6B-int8"), path("sherpa-onnx-qwen3-asr-0.6b-int8"));
  // No match: the missing exact directory is returned for the runtime to report.
  EXPECT_EQ(resolve_model_dir(root(), "qwen3-asr-0.6b", "sherpa-onnx-qwen3-asr-0.6B"),
            path("qwen3-asr-0.6b"));
}

TEST_F(ResolveModelDir, FilesNamedLikeDirectoriesAreSkipped) {
  make_file("x-asr-480ms");
  make_file("sherpa-onnx-x-asr-480ms-a");
  // This path names the plain file made above, but it is returned as the fallback for "nothing
  // found", not as a match.
  EXPECT_EQ(resolve_model_dir(root(), "x-asr-480ms", "sherpa-onnx-x-asr-480ms"),
            path("x-asr-480ms"));

  // The file ending in "-a" still fits the prefix and must be passed over without ending the
  // search; the file with the exact name must not win over a real directory either.
  make_dir("sherpa-onnx-x-asr-480ms-b");
  EXPECT_EQ(resolve_model_dir(root(), "x-asr-480ms", "sherpa-onnx-x-asr-480ms"),
            path("sherpa-onnx-x-asr-480ms-b"));
}

// The target, "elsewhere/model", fits neither name, so only the link can be found. The result is
// the link's own path, not the target's.
TEST_F(ResolveModelDir, SymbolicLinksToDirectoriesCount) {
  make_dir("elsewhere/model");
  fs::create_directory_symlink(path("elsewhere/model"), path("sherpa-onnx-x-asr-480ms-link"));
  EXPECT_EQ(resolve_model_dir(root(), "x-asr-480ms", "sherpa-onnx-x-asr-480ms"),
            path("sherpa-onnx-x-asr-480ms-link"));

  // Exact beats prefixed among links too.
  fs::create_directory_symlink(path("elsewhere/model"), path("x-asr-480ms"));
  EXPECT_EQ(resolve_model_dir(root(), "x-asr-480ms", "sherpa-onnx-x-asr-480ms"),
            path("x-asr-480ms"));
}

// A root that cannot be listed must give the plain join, neither an exception nor an empty string.
TEST_F(ResolveModelDir, MissingModelsDirectoryStillJoins) {
  const std::string missing = path("nope");
  EXPECT_EQ(resolve_model_dir(missing, "x-asr-480ms", "sherpa-onnx-x-asr-480ms"),
            (fs::path(missing) / "x-asr-480ms").string());
}

using SpeakerModelSearch = ModelsDir;

// Climbs from the least preferred name to the most preferred. Earlier files stay in place, so each
// new answer shows that the added file outranks them.
TEST_F(SpeakerModelSearch, EmbeddingPreference) {
  EXPECT_EQ(find_model(root(), ModelRole::kSpeakerEmbedding), "");

  // Names that never qualify.
  make_file("my3dspeaker_model.onnx");
  // A name must both begin and end correctly: the file above fails at the start, this one at the
  // end.
  make_file("3dspeaker_model.onnx.bak");
  // The name fits at both ends, so only being a directory rules it out.
  make_dir("3dspeaker_folder.onnx");
  EXPECT_EQ(find_model(root(), ModelRole::kSpeakerEmbedding), "");

  make_file("3dspeaker_other.onnx");
  EXPECT_EQ(find_model(root(), ModelRole::kSpeakerEmbedding), path("3dspeaker_other.onnx"));

  make_file("speaker_embedding.onnx");
  EXPECT_EQ(find_model(root(), ModelRole::kSpeakerEmbedding), path("speaker_embedding.onnx"));

  make_file("3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx");
  EXPECT_EQ(find_model(root(), ModelRole::kSpeakerEmbedding),
            path("3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx"));
}

TEST_F(SpeakerModelSearch, SegmentationCandidatesInOrder) {
  const std::vector<std::string> candidates = {
      "sherpa-onnx-pyannote-segmentation-3-0/model.int8.onnx",
      "sherpa-onnx-pyannote-segmentation-3-0/model.onnx",
      "pyannote-segmentation-3-0/model.int8.onnx",
      "pyannote-segmentation-3-0/model.onnx",
      "pyannote_segmentation_3_0.int8.onnx",
      "pyannote_segmentation.onnx",
  };
  make_dir("pyannote_segmentation.onnx");  // a directory, not a model
  EXPECT_EQ(find_model(root(), ModelRole::kSpeakerSegmentation), "");
  // Must go before the loop below, which writes a file of this name and could not open it over a
  // directory.
  fs::remove(path("pyannote_segmentation.onnx"));

  for (const auto& c : candidates) make_file(c);
  // With all candidates present the first must win; removing it makes the next one the expected
  // answer, down to the last.
  for (const auto& c : candidates) {
    EXPECT_EQ(find_model(root(), ModelRole::kSpeakerSegmentation), path(c));
    fs::remove(path(c));
  }
  // The subdirectories remain, now empty, and must not count as models.
  EXPECT_EQ(find_model(root(), ModelRole::kSpeakerSegmentation), "");
}

// The root passed first is itself a file with a qualifying name, the second does not exist; both
// give an empty string.
TEST_F(SpeakerModelSearch, NotADirectoryFindsNothing) {
  make_file("speaker_embedding.onnx");
  EXPECT_EQ(find_model(path("speaker_embedding.onnx"), ModelRole::kSpeakerEmbedding), "");
  EXPECT_EQ(find_model(path("missing"), ModelRole::kSpeakerSegmentation), "");
}

using AsrPathsFromConfig = ModelsDir;

TEST_F(AsrPathsFromConfig, DiarizationSwitchesSpeakerPaths) {
  make_dir("x-asr-480ms");
  make_dir("sherpa-onnx-qwen3-asr-0.6B-int8");
  make_file("speaker_embedding.onnx");
  make_file("pyannote_segmentation.onnx");
  EngineConfig config;
  config.models_dir = root();

  AsrPaths on = resolve_asr_paths(config);
  // No such file was made: this path is joined without a check that it exists.
  EXPECT_EQ(on.vad_model_path, path("silero_vad_v5.onnx"));
  EXPECT_EQ(on.xasr_model_dir, path("x-asr-480ms"));
  EXPECT_EQ(on.qwen06b_model_dir, path("sherpa-onnx-qwen3-asr-0.6B-int8"));
  EXPECT_EQ(on.speaker_embedding_model_path, path("speaker_embedding.onnx"));
  EXPECT_EQ(on.segmentation_model_path, path("pyannote_segmentation.onnx"));

  // The speaker models are still on disk, so the empty paths below come from the switch alone.
  config.enable_diarization = false;
  AsrPaths off = resolve_asr_paths(config);
  EXPECT_EQ(off.xasr_model_dir, on.xasr_model_dir);
  EXPECT_EQ(off.speaker_embedding_model_path, "");
  EXPECT_EQ(off.segmentation_model_path, "");
}

// The VAD and recogniser paths are still filled in, while the speaker paths stay empty, the same
// split as in the direct lookups above.
TEST_F(AsrPathsFromConfig, MissingModelsDirectory) {
  EngineConfig config;
  config.models_dir = path("absent");
  AsrPaths p = resolve_asr_paths(config);
  EXPECT_EQ(p.vad_model_path, path("absent/silero_vad_v5.onnx"));
  EXPECT_EQ(p.xasr_model_dir, path("absent/x-asr-480ms"));
  EXPECT_EQ(p.qwen06b_model_dir, path("absent/qwen3-asr-0.6b"));
  EXPECT_EQ(p.speaker_embedding_model_path, "");
  EXPECT_EQ(p.segmentation_model_path, "");
}

// Without refinement neither is loaded. With it, exactly one is: the server for the tier "high",
// the in-process model for anything else.
TEST(TierMatrix, WhatEachStartLoads) {
  struct Case {
    const char* tier;
    bool refinement;
    bool offline_in_process;
    bool high_server;
  };
  // "High", "high " and "" show that the tier is compared exactly, and that an unknown one falls
  // back to the in-process model.
  const Case cases[] = {
      {"high", true, false, true},      {"high", false, false, false},
      {"standard", true, true, false},  {"standard", false, false, false},
      {"High", true, true, false},      {"", true, true, false},
      {"high ", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tier '") + c.tier + "' refinement " + (c.refinement ? "on" : "off"));
    EngineConfig config;
    config.tier = c.tier;
    config.enable_refinement = c.refinement;
    EXPECT_EQ(asr_runtime_config(config).load_qwen06b, c.offline_in_process);
    EXPECT_EQ(asr_high_server_spec(config).has_value(), c.high_server);
  }
}

// Refinement is on by default. Without it the streaming text is final and endpoints cut it
// directly, so both limits grow: trailing silence from 0.55 to 1.2 s, utterance length from 20 to
// 300 s.
TEST(AsrInitArguments, EndpointRulesFollowRefinement) {
  EngineConfig config;
  config.threads = 3;
  config.hotwords = {"Tallowin", "Kubernetes"};
  AsrRuntimeConfig refined = asr_runtime_config(config);
  EXPECT_EQ(refined.threads, 3);
  EXPECT_EQ(refined.hotwords, config.hotwords);
  EXPECT_FLOAT_EQ(refined.rule2_trailing_silence_s, 0.55f);
  EXPECT_FLOAT_EQ(refined.rule3_utterance_length_s, 20.0f);

  config.enable_refinement = false;
  AsrRuntimeConfig final_text = asr_runtime_config(config);
  EXPECT_FLOAT_EQ(final_text.rule2_trailing_silence_s, 1.2f);
  EXPECT_FLOAT_EQ(final_text.rule3_utterance_length_s, 300.0f);
}

// The two ports differ, so a spec that took the other server's port would fail. Tier and log
// directory keep their defaults; tests of the high server must set the tier.
EngineConfig server_config() {
  EngineConfig config;
  config.models_dir = "/models";
  config.llama_bin = "/bin/llama-server";
  config.llama_lib_dir = "/lib/llama";
  config.engine_exe_path = "/bin/tallowin";
  config.threads = 3;
  config.gpu_layers = 99;
  config.mt_port = 18080;
  config.asr_high_port = 18081;
  return config;
}

// The ASSERT leaves only this helper, before the empty optional would be dereferenced; the calling
// test goes on.
void expect_spec(const std::optional<LlamaServerSpec>& actual, const LlamaServerSpec& expected) {
  ASSERT_TRUE(actual.has_value());
  EXPECT_EQ(actual->binary_path, expected.binary_path);
  EXPECT_EQ(actual->library_dir, expected.library_dir);
  EXPECT_EQ(actual->model_path, expected.model_path);
  EXPECT_EQ(actual->mmproj_path, expected.mmproj_path);
  EXPECT_EQ(actual->supervisor_path, expected.supervisor_path);
  EXPECT_EQ(actual->port, expected.port);
  EXPECT_EQ(actual->threads, expected.threads);
  EXPECT_EQ(actual->ctx_size, expected.ctx_size);
  EXPECT_EQ(actual->gpu_layers, expected.gpu_layers);
  EXPECT_EQ(actual->cache_ram_mib, expected.cache_ram_mib);
  EXPECT_EQ(actual->log_path, expected.log_path);
  EXPECT_EQ(actual->binary_setting, expected.binary_setting);
  EXPECT_EQ(actual->log_setting, expected.log_setting);
}

// How the servers' messages name the settings a user can change.
const char kNamedBinary[] = "--llama-bin PATH (\"llamaBin\" in \"start\")";
const char kNamedLog[] = "--server-log DIR (\"serverLogDir\" in \"start\")";

TEST(ServerSpecs, TranslationServer) {
  EngineConfig config = server_config();
  // The braces fill the spec by position, in the order expect_spec compares. The empty strings are
  // the mmproj path, which this model has none of, and the log path, as no log directory is set.
  expect_spec(translation_server_spec(config),
              {"/bin/llama-server", "/lib/llama", "/models/Hy-MT2-1.8B-Q4_K_M.gguf", "",
               "/bin/tallowin", 18080, 3, 2048, 99, 512, "", kNamedBinary, kNamedLog});

  config.enable_translation = false;
  EXPECT_FALSE(translation_server_spec(config).has_value());
}

TEST(ServerSpecs, EachServerKeepsItsOutputInAFileOfItsOwnWhenAsked) {
  EngineConfig config = server_config();
  config.tier = "high";
  // The trailing slash must not be doubled in the joined path.
  config.server_log_dir = "/var/log/captions/";
  EXPECT_EQ(translation_server_spec(config)->log_path, "/var/log/captions/llama-server-translate.log");
  EXPECT_EQ(asr_high_server_spec(config)->log_path, "/var/log/captions/llama-server-asr-high.log");
}

TEST(ServerSpecs, ThreadCountsAreClampedToTheMachine) {
  struct Case {
    int given;
    int used;
  };
  const int most = max_usable_thread_count();
  // Zero and negative counts become 4; others are capped at the machine's limit. With a limit of
  // 8, 8 stays 8, while 9, 100000 and the largest int all become 8.
  for (const Case c : {Case{0, 4}, Case{-1, 4}, Case{1, 1}, Case{most, most}, Case{most + 1, most},
                       Case{100000, most}, Case{std::numeric_limits<int>::max(), most}}) {
    EngineConfig config = server_config();
    config.threads = c.given;
    config.tier = "high";
    EXPECT_EQ(translation_server_spec(config)->threads, c.used) << c.given;
    EXPECT_EQ(asr_high_server_spec(config)->threads, c.used) << c.given;
  }
}

// Its answers do not matter here: the config only needs to hold a backend.
struct SilentBackend : ITranslationBackend {
  bool is_ready() override { return true; }
  TranslationResult translate(const TranslationRequest&,
                              const std::function<void(const std::string&)>&,
                              const std::function<bool()>&) override {
    return {};
  }
  void cancel() override {}
  void shutdown() override {}
};

// Translation stays enabled, so the supplied backend alone is why there is no spec.
TEST(ServerSpecs, SuppliedBackendLaunchesNoTranslationServer) {
  EngineConfig config = server_config();
  config.translation_backend = std::make_shared<SilentBackend>();
  EXPECT_FALSE(translation_server_spec(config).has_value());
}

TEST(ServerSpecs, HighAccuracySpeechServer) {
  EngineConfig config = server_config();
  config.tier = "high";
  // Unlike the translation server, this one has an mmproj file, port 18081 and a cache_ram_mib of
  // 0 instead of 512.
  expect_spec(asr_high_server_spec(config),
              {"/bin/llama-server", "/lib/llama", "/models/Qwen3-ASR-1.7B-Q8_0.gguf",
               "/models/mmproj-Qwen3-ASR-1.7B-Q8_0.gguf", "/bin/tallowin", 18081, 3, 2048, 99, 0, "", kNamedBinary,
               kNamedLog});
}

}  // namespace
}  // namespace captions
