#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every model a run can use, defined once: the role it plays, where it lives
// in the models folder (names, folder prefixes, search order), what a model
// folder holds, how its files are checked, and the settings it runs with.
// A start resolves its models from here, --check-models walks it in order,
// and the README's model table is kept to it by a test.
namespace captions {

// In the order --check-models lists them.
enum class ModelRole {
  kVad,
  kStreamingRecogniser,
  kOfflineRecogniser,
  kSpeakerEmbedding,
  kSpeakerSegmentation,
  kTranslationModel,
  kHighTierModel,
  kHighTierProjector,
};

// How a model is found in the models folder.
enum class ModelLookup {
  // One file, joined to the folder whether or not it is there: whatever
  // loads it reports a missing file.
  kFile,
  // A folder: the exact name when it is a directory, else the first listed
  // directory whose name starts with the prefix, else the exact name anyway.
  kFolder,
  // The first name that is a regular file, in order; else the first listed
  // regular file whose name starts with the prefix and ends with the suffix
  // (when there is a prefix); else nothing. Searched for only when the start
  // uses the model.
  kSearch,
};

// What a start loads a model for, which decides whether it loads it.
enum class ModelUse {
  kAlways,
  kStandardTierRefinement,  // re-recognition in process
  kSpeakers,                // diarization on
  kTranslationServer,
  kHighTierServer,
};

// One entry of a model folder.
struct ModelFolderFile {
  std::string_view name;
  bool optional = false;
  std::vector<std::string_view> contents;  // non-empty: a directory holding these
};

struct ModelEntry {
  ModelRole role{};
  std::string_view label;  // the role's name on a --check-models line
  ModelLookup lookup{};
  std::vector<std::string> names;      // relative to the models folder, in search order
  std::string_view listing_prefix;     // kFolder, kSearch
  std::string_view listing_suffix;     // kSearch
  std::vector<ModelFolderFile> files;  // kFolder: what the folder must (or may) hold
  ModelUse use = ModelUse::kAlways;
  bool optional = false;                // a start goes on without it
  std::optional<ModelRole> loads_with;  // loaded only when that model loaded
  // Whether sherpa-onnx or llama-server would load the files found at `path`
  // (structure only); `error` (when given) receives "<file>: <what is wrong>".
  bool (*check)(const std::string& path, std::string* error) = nullptr;
};

// Every role, in ModelRole order.
const std::vector<ModelEntry>& model_catalogue();
const ModelEntry& model_entry(ModelRole role);

// The files inside the folder models (sherpa-onnx exports name both int8
// encoders alike).
inline constexpr std::string_view kInt8EncoderFile = "encoder.int8.onnx";
inline constexpr std::string_view kXasrDecoderFile = "decoder.onnx";
inline constexpr std::string_view kXasrJoinerFile = "joiner.int8.onnx";
inline constexpr std::string_view kXasrTokensFile = "tokens.txt";
inline constexpr std::string_view kXasrBpeVocabFile = "bpe.vocab";  // needed only for hotwords
inline constexpr std::string_view kQwen3ConvFrontendFile = "conv_frontend.onnx";
inline constexpr std::string_view kQwen3DecoderFile = "decoder.int8.onnx";
inline constexpr std::string_view kQwen3TokenizerDir = "tokenizer";
inline constexpr std::string_view kQwen3VocabFile = "vocab.json";
inline constexpr std::string_view kQwen3MergesFile = "merges.txt";
inline constexpr std::string_view kQwen3TokenizerConfigFile = "tokenizer_config.json";

// The streaming recogniser's endpoint rules 2 (trailing silence) and 3
// (utterance length). With refinement on, the streaming text is only a draft
// of what the finished utterance is re-recognised into, so it is cut at
// short pauses; otherwise it is final and may run much longer.
struct EndpointRules {
  float trailing_silence_s;
  float utterance_length_s;
};
inline constexpr EndpointRules kDraftEndpointRules{0.55f, 20.0f};
inline constexpr EndpointRules kFinalTextEndpointRules{1.2f, 300.0f};

// What a model server is launched with besides the run's own settings
// (both take the server's default context size, kDefaultServerContextSize).
struct ModelServerRun {
  ModelRole model;
  std::optional<ModelRole> projector;
  int cache_ram_mib;
};
inline constexpr ModelServerRun kTranslationServerRun{ModelRole::kTranslationModel, std::nullopt, 512};
inline constexpr ModelServerRun kHighTierServerRun{ModelRole::kHighTierModel, ModelRole::kHighTierProjector, 0};

}  // namespace captions
