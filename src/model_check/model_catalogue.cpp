/*
 * Builds the table of models once and hands out references to it. make_catalogue fills it through
 * small helpers, one per lookup kind, which all go through model() and then set the fields that
 * only their kind uses. Each entry carries a plain function pointer as its check, so the
 * recogniser checks are wrapped here to turn a folder path into the file set their checkers take.
 * model_entry finds a role by searching the same table.
 */
#include "model_check/model_catalogue.h"

#include <algorithm>
#include <filesystem>

#include "model_check/gguf_model_check.h"
#include "model_check/model_files.h"
#include "model_check/onnx_model_checks.h"

namespace captions {
namespace {

// As a start without hotwords loads it, without the BPE vocabulary.
bool check_streaming_recogniser(const std::string& dir, std::string* error) {
  return check_streaming_transducer_model(xasr_model_files(dir), false, error);
}

bool check_offline_recogniser(const std::string& dir, std::string* error) {
  return check_qwen3_asr_model(qwen3_asr_model_files(dir), error);
}

// The pyannote export, int8 first, in either of its two folders, then as a
// single file.
std::vector<std::string> segmentation_names() {
  // The order is the search order: both files of the first folder, both of the second, then the
  // two single files, six names in all.
  std::vector<std::string> names;
  for (const char* folder : {"sherpa-onnx-pyannote-segmentation-3-0", "pyannote-segmentation-3-0"}) {
    for (const char* file : {"model.int8.onnx", "model.onnx"}) {
      names.push_back((std::filesystem::path(folder) / file).string());
    }
  }
  names.insert(names.end(), {"pyannote_segmentation_3_0.int8.onnx", "pyannote_segmentation.onnx"});
  return names;
}

using CheckFiles = bool (*)(const std::string& path, std::string* error);

// Fields not set here keep their defaults: empty prefix, suffix and files, not optional, no
// loads_with. The label is stored as a view, so it must outlive the entry; the string literals
// passed below do.
ModelEntry model(ModelRole role, std::string_view label, ModelLookup lookup, std::vector<std::string> names,
                 ModelUse use, CheckFiles check) {
  ModelEntry entry;
  entry.role = role;
  entry.label = label;
  entry.lookup = lookup;
  entry.names = std::move(names);
  entry.use = use;
  entry.check = check;
  return entry;
}

ModelEntry file_model(ModelRole role, std::string_view label, std::string name, ModelUse use, CheckFiles check) {
  return model(role, label, ModelLookup::kFile, {std::move(name)}, use, check);
}

// The prefix and the names inside files are kept as views as well, so they too need static
// storage.
ModelEntry folder_model(ModelRole role, std::string_view label, std::string name, std::string_view prefix,
                        std::vector<ModelFolderFile> files, ModelUse use, CheckFiles check) {
  ModelEntry entry = model(role, label, ModelLookup::kFolder, {std::move(name)}, use, check);
  entry.listing_prefix = prefix;
  entry.files = std::move(files);
  return entry;
}

// The speaker models: optional, and looked for only with diarization on.
ModelEntry speaker_model(ModelRole role, std::string_view label, std::vector<std::string> names,
                         std::string_view prefix, std::string_view suffix, CheckFiles check) {
  // The suffix matters only together with a prefix, since the listing is consulted only when there
  // is one.
  ModelEntry entry = model(role, label, ModelLookup::kSearch, std::move(names), ModelUse::kSpeakers, check);
  entry.listing_prefix = prefix;
  entry.listing_suffix = suffix;
  entry.optional = true;
  return entry;
}

// These three fill ModelFolderFile by position (name, optional, contents), so reordering its
// fields would break them.
ModelFolderFile file(std::string_view name) { return {name, false, {}}; }
ModelFolderFile optional_file(std::string_view name) { return {name, true, {}}; }
// Contents must not be empty, as a non-empty list is what marks the entry as a directory.
ModelFolderFile directory(std::string_view name, std::vector<std::string_view> contents) {
  return {name, false, std::move(contents)};
}

// Entries are pushed in ModelRole order, which the catalogue promises its readers; a new role
// needs its entry at the matching place.
std::vector<ModelEntry> make_catalogue() {
  using R = ModelRole;
  using U = ModelUse;
  std::vector<ModelEntry> catalogue;
  catalogue.push_back(file_model(R::kVad, "vad", "silero_vad_v5.onnx", U::kAlways, check_silero_vad_model));
  catalogue.push_back(folder_model(R::kStreamingRecogniser, "streaming recogniser", "x-asr-480ms",
                                   "sherpa-onnx-x-asr-480ms",
                                   {file(kInt8EncoderFile), file(kXasrDecoderFile), file(kXasrJoinerFile),
                                    file(kXasrTokensFile), optional_file(kXasrBpeVocabFile)},
                                   U::kAlways, check_streaming_recogniser));
  catalogue.push_back(folder_model(
      R::kOfflineRecogniser, "offline recogniser", "qwen3-asr-0.6b", "sherpa-onnx-qwen3-asr-0.6B",
      {file(kQwen3ConvFrontendFile), file(kInt8EncoderFile), file(kQwen3DecoderFile),
       directory(kQwen3TokenizerDir, {kQwen3VocabFile, kQwen3MergesFile, kQwen3TokenizerConfigFile})},
      U::kStandardTierRefinement, check_offline_recogniser));
  // The two exact names win; failing those, a listed file such as "3dspeaker_x.onnx" matches the
  // prefix and suffix.
  catalogue.push_back(speaker_model(
      R::kSpeakerEmbedding, "speaker embedding",
      {"3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx", "speaker_embedding.onnx"}, "3dspeaker_",
      ".onnx", check_speaker_embedding_model));
  // With an empty prefix there is no fallback to the listing: only the fixed names can match.
  catalogue.push_back(speaker_model(R::kSpeakerSegmentation, "segmentation", segmentation_names(), "", "",
                                    check_speaker_segmentation_model));
  // Applies to the entry pushed last, so this has to stay directly after the segmentation model.
  catalogue.back().loads_with = R::kSpeakerEmbedding;
  catalogue.push_back(file_model(R::kTranslationModel, "translation model", "Hy-MT2-1.8B-Q4_K_M.gguf",
                                 U::kTranslationServer, check_gguf_model));
  catalogue.push_back(file_model(R::kHighTierModel, "high-tier model", "Qwen3-ASR-1.7B-Q8_0.gguf",
                                 U::kHighTierServer, check_gguf_model));
  catalogue.push_back(file_model(R::kHighTierProjector, "high-tier projector", "mmproj-Qwen3-ASR-1.7B-Q8_0.gguf",
                                 U::kHighTierServer, check_gguf_model));
  return catalogue;
}

}  // namespace

const std::vector<ModelEntry>& model_catalogue() {
  // Built on the first call, with initialisation that is thread-safe in C++, and never changed
  // afterwards, so references to entries stay valid until static destruction at exit.
  static const std::vector<ModelEntry> catalogue = make_catalogue();
  return catalogue;
}

const ModelEntry& model_entry(ModelRole role) {
  const std::vector<ModelEntry>& catalogue = model_catalogue();
  // The result is dereferenced without comparing it to end(), so each role passed in must have an
  // entry in make_catalogue.
  return *std::find_if(catalogue.begin(), catalogue.end(),
                       [role](const ModelEntry& entry) { return entry.role == role; });
}

}  // namespace captions
