/*
 * Checks that model files have the metadata, graph inputs and outputs, element types and ranks
 * their kind of model needs. Each check loads a file into a ModelFile, states its expectations and
 * ends with report(). Once a problem is recorded, required metadata reads and expectations do
 * nothing more, so they can follow one another without tests in between; numbers read from then on
 * are 0 and must not be judged. Checks of counts or names come before those by index, which would
 * throw on an absent entry. The two recogniser checks go from file to file and then turn to the
 * text files.
 */
#include "model_check/onnx_model_checks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <numeric>
#include <optional>
#include <vector>

#include "model_check/model_check_text_files.h"
#include "model_check/onnx_model_reader.h"

namespace captions {
namespace {

using ElementTypes = std::initializer_list<OnnxElementType>;

// One model file under examination: its parsed interface, and the first
// problem found, which is reported with the file's path.
class ModelFile {
 public:
  // A failed load becomes the first problem, so a caller may go straight on to its expectations
  // and still get the load error from report().
  explicit ModelFile(std::string path) : path_(std::move(path)) {
    std::string why;
    loaded_ = read_onnx_model(path_, &info_, &why);
    if (!loaded_) problem_ = why;
  }

  // The text of the problem doubles as the state, so every reason passed to fail() must be
  // non-empty.
  bool ok() const { return problem_.empty(); }
  const OnnxModelInfo& info() const { return info_; }

  // Records the first problem only; later checks see ok() false and stop.
  void fail(std::string why) {
    if (problem_.empty()) problem_ = std::move(why);
  }

  // May be called with a null error when only the verdict matters. On success error is left
  // untouched.
  bool report(std::string* error) const {
    if (ok()) return true;
    if (error != nullptr) *error = path_ + ": " + problem_;
    return false;
  }

  // A metadata value; empty counts as missing, as for sherpa-onnx.
  std::string text(const std::string& key, const std::string& needed_by) {
    // After an earlier problem this gives an empty string, which is not a statement about the key;
    // callers test ok() before using the result.
    if (!ok()) return {};
    const auto it = info_.metadata.find(key);
    if (it == info_.metadata.end() || it->second.empty()) {
      fail("metadata \"" + key + "\" is missing" + needed_by);
      return {};
    }
    return it->second;
  }

  // Missing and empty look the same here, and neither is recorded as a problem. It does not look
  // at ok() either.
  std::string optional_text(const std::string& key) const {
    const auto it = info_.metadata.find(key);
    return it == info_.metadata.end() ? std::string() : it->second;
  }

  // A required non-negative integer (a negative one ends the process too).
  std::int64_t integer(const std::string& key, const std::string& needed_by = {}) {
    const std::string value = text(key, needed_by);
    // Returns 0 both here and for a bad number, while a real 0 is also valid. Only ok() tells them
    // apart.
    if (!ok()) return 0;
    const std::optional<std::int64_t> n = parse_integer(value);
    if (!n || *n < 0 || *n > INT32_MAX) {
      fail("metadata \"" + key + "\" is not a non-negative integer: \"" + value + "\"");
      return 0;
    }
    return *n;
  }

  // A required comma-separated list of integers.
  std::vector<std::int64_t> integers(const std::string& key, const std::string& needed_by = {}) {
    const std::string value = text(key, needed_by);
    std::vector<std::int64_t> list;
    std::size_t at = 0;
    while (ok() && at <= value.size()) {
      // The last piece has no comma after it, so npos is cut to the end of the value and the next
      // start lies beyond it, which ends the loop. "2,,3," gives 2 and 3, because empty pieces are
      // skipped.
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string piece = value.substr(at, comma - at);
      at = comma + 1;
      if (piece.empty()) continue;
      const std::optional<std::int64_t> n = parse_integer(piece);
      if (!n || *n < INT32_MIN || *n > INT32_MAX) {
        fail("metadata \"" + key + "\" is not a list of integers: \"" + value + "\"");
      } else {
        list.push_back(*n);
      }
    }
    // A value of only commas gets this far without an entry. After this test a list returned with
    // ok() true has at least one.
    if (ok() && list.empty()) fail("metadata \"" + key + "\" is an empty list");
    return list;
  }

  // The optional text explains in the message where the number comes from.
  void expect_inputs(std::size_t count, const char* what = "") {
    if (ok() && info_.inputs.size() != count) {
      fail("expected " + std::to_string(count) + " graph inputs" + what + ", found " +
           std::to_string(info_.inputs.size()));
    }
  }

  void expect_outputs(std::size_t count) {
    if (ok() && info_.outputs.size() != count) {
      fail("expected " + std::to_string(count) + " graph outputs, found " +
           std::to_string(info_.outputs.size()));
    }
  }

  void expect_outputs_at_least(std::size_t count) {
    if (ok() && info_.outputs.size() < count) {
      fail("expected at least " + std::to_string(count) + " graph outputs, found " +
           std::to_string(info_.outputs.size()));
    }
  }

  // Input `index` (which must exist) is a tensor of one of `types`.
  void expect_input_type(std::size_t index, ElementTypes types) {
    // at() throws when the index is absent. Call expect_inputs or another count test first: its
    // failure makes ok() false, and the lookup is then skipped.
    if (ok()) expect_type(info_.inputs.at(index), "input", index, types);
  }
  void expect_output_type(std::size_t index, ElementTypes types) {
    if (ok()) expect_type(info_.outputs.at(index), "output", index, types);
  }

  // A declared rank must match; an input without a declared shape is left
  // to the runtime.
  void expect_input_rank(std::size_t index, std::size_t rank, bool at_least = false) {
    if (!ok()) return;
    const OnnxValueInfo& value = info_.inputs.at(index);
    // Without a declared shape, dims says nothing about the rank, so comparing its size would
    // reject a usable model.
    if (!value.has_shape) return;
    if (at_least ? value.dims.size() < rank : value.dims.size() != rank) {
      fail("input " + std::to_string(index) + " (\"" + value.name + "\") has " +
           std::to_string(value.dims.size()) + " dimensions, expected " +
           (at_least ? "at least " : "") + std::to_string(rank));
    }
  }
  // Same rules as for inputs: the output must exist, and an undeclared shape passes.
  void expect_output_rank(std::size_t index, std::size_t rank) {
    if (!ok()) return;
    const OnnxValueInfo& value = info_.outputs.at(index);
    if (value.has_shape && value.dims.size() != rank) {
      fail("output " + std::to_string(index) + " (\"" + value.name + "\") has " +
           std::to_string(value.dims.size()) + " dimensions, expected " + std::to_string(rank));
    }
  }

  // Graph input/output names, in order, must be exactly `names`.
  bool names_are(const std::vector<OnnxValueInfo>& values,
                 std::initializer_list<const char*> names) const {
    // Equal sizes also keep values[i++] within bounds in the loop below.
    if (values.size() != names.size()) return false;
    std::size_t i = 0;
    for (const char* name : names) {
      if (values[i++].name != name) return false;
    }
    return true;
  }

 private:
  static std::optional<std::int64_t> parse_integer(const std::string& value) {
    // As atoi reads it: leading blanks, a sign, digits; trailing text is
    // ignored, but there must be digits.
    const char* begin = value.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    const long long n = std::strtoll(begin, &end, 10);
    // "12abc" gives 12, while "abc" and "" give nothing. The result is still 64 bits wide; callers
    // narrow it to the int32 range.
    if (end == begin || errno == ERANGE) return std::nullopt;
    return n;
  }

  void expect_type(const OnnxValueInfo& value, const char* kind, std::size_t index,
                   ElementTypes types) {
    // One match is enough. A value that is not a tensor matches no type and falls through to its
    // own message.
    for (OnnxElementType t : types) {
      if (value.is_tensor && value.element_type == static_cast<std::int32_t>(t)) return;
    }
    fail(std::string(kind) + " " + std::to_string(index) + " (\"" + value.name + "\") " +
         (value.is_tensor ? "has element type " + std::to_string(value.element_type) +
                                ", expected " + type_names(types)
                          : "is not a tensor"));
  }

  static std::string type_names(ElementTypes types) {
    std::string names;
    for (OnnxElementType t : types) {
      if (!names.empty()) names += " or ";
      switch (t) {
        case OnnxElementType::float32: names += "float"; break;
        case OnnxElementType::float16: names += "float16"; break;
        case OnnxElementType::uint16: names += "uint16"; break;
        case OnnxElementType::int64: names += "int64"; break;
        case OnnxElementType::boolean: names += "bool"; break;
        default: names += std::to_string(static_cast<int>(t)); break;
      }
    }
    return names;
  }

  std::string path_;
  OnnxModelInfo info_;
  bool loaded_ = false;
  std::string problem_;
};

// A named initializer_list keeps its array alive as long as itself, here for the whole program, so
// passing copies of it around is fine.
constexpr ElementTypes kFloat = {OnnxElementType::float32};
constexpr ElementTypes kInt64 = {OnnxElementType::int64};

// ---- streaming transducer -------------------------------------------------

// The encoder's metadata and state inputs per icefall model family; returns
// the number of graph inputs the family feeds (features plus states).
std::size_t check_icefall_encoder_metadata(ModelFile& encoder, const std::string& model_type) {
  const std::string needed = " (needed by model_type \"" + model_type + "\")";
  // Reads the keys only to have them checked; the numbers are dropped. After the first bad key the
  // remaining reads do nothing.
  auto ints = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys) encoder.integer(key, needed);
  };
  if (model_type == "lstm") {
    ints({"num_encoder_layers", "T", "decode_chunk_len", "rnn_hidden_size", "d_model"});
    return 3;
  }
  if (model_type == "conformer") {
    ints({"num_encoder_layers", "T", "decode_chunk_len", "left_context", "encoder_dim",
          "pad_length", "cnn_module_kernel"});
    return 4;
  }
  if (model_type == "ebranchformer") {
    ints({"decode_chunk_len", "T", "intermediate_size", "csgu_kernel_size", "merge_conv_kernel",
          "left_context_len", "num_heads", "head_dim", "hidden_size"});
    // Features, four states per layer and one further input: 12 layers make 1 + 48 + 1 = 50. If
    // the layer count cannot be read, the result is 2, but the caller's expect_inputs ignores it
    // because the encoder has already failed.
    return 1 + 4 * static_cast<std::size_t>(encoder.integer("num_hidden_layers", needed)) + 1;
  }
  // zipformer and zipformer2: one entry per encoder stack in every list.
  const bool v2 = model_type == "zipformer2";
  const std::vector<const char*> list_keys =
      v2 ? std::vector<const char*>{"encoder_dims", "query_head_dims", "value_head_dims",
                                    "num_heads", "num_encoder_layers", "cnn_module_kernels",
                                    "left_context_len"}
         : std::vector<const char*>{"encoder_dims", "attention_dims", "num_encoder_layers",
                                    "cnn_module_kernels", "left_context_len"};
  std::vector<std::int64_t> layers;
  std::size_t stacks = 0;
  for (const char* key : list_keys) {
    const std::vector<std::int64_t> list = encoder.integers(key, needed);
    if (!encoder.ok()) return 0;
    // The first list sets the length that the others must share. integers() refuses empty lists,
    // so 0 can only mean that no list has been read yet.
    if (stacks == 0) stacks = list.size();
    if (list.size() != stacks) {
      encoder.fail("metadata \"" + std::string(key) + "\" has " + std::to_string(list.size()) +
                   " entries, \"" + list_keys.front() + "\" has " + std::to_string(stacks));
      return 0;
    }
    // Kept for the zipformer2 input count below, which depends on the layers in each stack and not
    // just on the number of stacks.
    if (std::string(key) == "num_encoder_layers") layers = list;
  }
  ints({"T", "decode_chunk_len"});
  // Features plus seven states per stack: five stacks make 36 inputs.
  if (!v2) return 1 + 7 * stacks;
  // A negative entry would distort the sum and could wrap in the cast to size_t. The count is
  // still returned after a failure, but is then not compared.
  for (std::int64_t n : layers) {
    if (n < 0) encoder.fail("metadata \"num_encoder_layers\" has a negative entry");
  }
  // Features, six states per layer over all stacks, and two more inputs. Layers 2,2,3,4,3,2 add up
  // to 16, so 1 + 96 + 2 = 99. The int64 start value keeps the sum in 64 bits.
  return 1 + 6 * static_cast<std::size_t>(std::accumulate(layers.begin(), layers.end(),
                                                          std::int64_t{0})) +
         2;
}

// Settles the encoder completely before looking at the decoder, so a problem in the encoder is the
// one reported when both have one.
bool check_icefall_transducer(ModelFile& encoder, ModelFile& decoder, std::string* error) {
  const std::string model_type = encoder.optional_text("model_type");
  if (model_type.empty()) {
    encoder.fail("metadata \"model_type\" is missing");
  } else if (model_type != "lstm" && model_type != "conformer" && model_type != "ebranchformer" &&
             model_type != "zipformer" && model_type != "zipformer2") {
    encoder.fail("unsupported model_type \"" + model_type +
                 "\" (expected conformer, ebranchformer, lstm, zipformer or zipformer2)");
  }
  // The metadata check relies on a known model_type, so it must not run after either failure
  // above.
  if (encoder.ok()) {
    const std::size_t inputs = check_icefall_encoder_metadata(encoder, model_type);
    encoder.expect_inputs(inputs, " (features and encoder states)");
    encoder.expect_input_type(0, kFloat);
    encoder.expect_input_rank(0, 3);
    encoder.expect_outputs_at_least(1);
  }
  if (!encoder.report(error)) return false;

  // Checked here for presence and range; the caller reads vocab_size again for the token list.
  decoder.integer("vocab_size");
  decoder.integer("context_size");
  decoder.expect_inputs(1);
  decoder.expect_input_type(0, kInt64);
  decoder.expect_input_rank(0, 2);
  return decoder.report(error);
}

bool check_nemo_transducer(ModelFile& encoder, ModelFile& decoder, std::string* error) {
  for (const char* key : {"vocab_size", "window_size", "chunk_shift", "subsampling_factor",
                          "pred_rnn_layers", "pred_hidden", "cache_last_channel_dim1",
                          "cache_last_channel_dim2", "cache_last_channel_dim3",
                          "cache_last_time_dim1", "cache_last_time_dim2",
                          "cache_last_time_dim3"}) {
    encoder.integer(key, " (needed by a NeMo transducer)");
  }
  // The rank test below looks up input 0, which would throw on a graph without inputs.
  if (encoder.ok() && encoder.info().inputs.empty()) encoder.fail("the graph has no inputs");
  encoder.expect_input_rank(0, 3);
  // The decoder gets no expectations of its own in this family; its report only passes on a
  // problem it already has.
  return encoder.report(error) && decoder.report(error);
}

}  // namespace

// Recognises the interface by the exact names and order of inputs and outputs, then checks the
// types that belong to it. The order matters: "sr", the int64 input, is at index 2 in the first
// form and at index 1 in the second. A match also proves the counts, so the lookups by index
// cannot throw.
bool check_silero_vad_model(const std::string& path, std::string* error) {
  ModelFile model(path);
  if (!model.ok()) return model.report(error);
  const OnnxModelInfo& info = model.info();
  if (model.names_are(info.inputs, {"input", "state", "sr"}) &&
      model.names_are(info.outputs, {"output", "stateN"})) {
    // Silero v5: one state tensor and the sample rate.
    model.expect_input_type(0, kFloat);
    model.expect_input_type(1, kFloat);
    model.expect_input_type(2, kInt64);
  } else if (model.names_are(info.inputs, {"input", "sr", "h", "c"}) &&
             model.names_are(info.outputs, {"output", "hn", "cn"})) {
    // Silero v4.
    model.expect_input_type(0, kFloat);
    model.expect_input_type(1, kInt64);
    model.expect_input_type(2, kFloat);
    model.expect_input_type(3, kFloat);
  } else if (model.names_are(info.inputs, {"x", "h", "c"}) &&
             model.names_are(info.outputs, {"prob", "new_h", "new_c"})) {
    // Silero v4 as re-exported by k2-fsa.
    for (std::size_t i = 0; i < 3; ++i) model.expect_input_type(i, kFloat);
  } else {
    // Lists the names that were found, separated by commas, so the message shows what the model
    // offers instead.
    std::string found;
    for (const OnnxValueInfo& v : info.inputs) found += (found.empty() ? "" : ", ") + v.name;
    model.fail("not a Silero VAD interface (inputs: " + found +
               "; expected input, state, sr or input, sr, h, c)");
  }
  if (model.ok()) model.expect_output_type(0, kFloat);
  return model.report(error);
}

// Goes through decoder, encoder, joiner and token list in turn and stops at the first file with a
// problem. The decoder's metadata and number of outputs select the checks that apply to the pair.
bool check_streaming_transducer_model(const XasrModelFiles& files, bool uses_bpe_vocab,
                                      std::string* error) {
  // The decoder decides the family first, as sherpa-onnx does.
  ModelFile decoder(files.decoder);
  if (!decoder.ok()) return decoder.report(error);
  ModelFile encoder(files.encoder);
  if (!encoder.ok()) return encoder.report(error);

  // Stays 0 unless the last branch below reads it. With 0 the token list is checked for the form
  // of its lines, not for missing ids.
  std::int64_t vocab_size = 0;
  if (decoder.optional_text("streaming_model_type") == "nemo_parakeet_unified_streaming") {
    // Read through its own loader; nothing more is known to check.
  } else if (decoder.info().outputs.size() >= 2) {
    if (!check_nemo_transducer(encoder, decoder, error)) return false;
  } else {
    if (!check_icefall_transducer(encoder, decoder, error)) return false;
    vocab_size = decoder.integer("vocab_size");
  }

  // No ok() test is needed after loading: if that failed, the expectations are skipped and
  // report() gives the reason.
  ModelFile joiner(files.joiner);
  joiner.expect_inputs(2);
  joiner.expect_input_type(0, kFloat);
  joiner.expect_input_type(1, kFloat);
  joiner.expect_outputs_at_least(1);
  if (!joiner.report(error)) return false;

  if (!check_transducer_tokens(files.tokens, vocab_size, error)) return false;
  // The vocabulary only has to exist as a regular file. With an error_code the test gives false
  // instead of throwing, so a failed lookup ends in the same message.
  if (uses_bpe_vocab) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(files.bpe_vocab, ec)) {
      if (error != nullptr) *error = files.bpe_vocab + ": is not a regular file";
      return false;
    }
  }
  return true;
}

// Checks the three graphs in turn, then the tokenizer directory. Each graph must pass before the
// next is loaded.
bool check_qwen3_asr_model(const Qwen3AsrModelFiles& files, std::string* error) {
  ModelFile conv(files.conv_frontend);
  conv.expect_inputs(1);
  conv.expect_outputs(1);
  conv.expect_input_type(0, kFloat);
  conv.expect_input_rank(0, 3);
  if (!conv.report(error)) return false;

  ModelFile encoder(files.encoder);
  encoder.expect_inputs(2);
  encoder.expect_outputs(1);
  // Only input 1 is tested for its type; input 0 is covered by the count alone.
  encoder.expect_input_type(1, {OnnxElementType::boolean});
  if (!encoder.report(error)) return false;

  // Decoder: input_ids, audio features, attention_mask, cache_position, then
  // a past key and value per layer; logits, then a present key and value per
  // layer.
  ModelFile decoder(files.decoder);
  const std::size_t outputs = decoder.ok() ? decoder.info().outputs.size() : 0;
  // One logits output plus two per layer makes an odd total of at least 3: 28 layers give 57.
  if (decoder.ok() && (outputs < 3 || (outputs - 1) % 2 != 0)) {
    decoder.fail("expected logits plus a key and a value output per layer, found " +
                 std::to_string(outputs) + " graph outputs");
  }
  // With 57 outputs this expects 4 + 56 = 60 inputs. The smallest valid decoder has 3 outputs and
  // so 6 inputs, which is why indexes 4 and 5 exist below. After a failure the subtraction may
  // wrap, but the count is then ignored.
  decoder.expect_inputs(4 + (outputs - 1), " (4 plus a past key and value per layer)");
  decoder.expect_input_type(0, kInt64);
  decoder.expect_input_type(2, kInt64);
  decoder.expect_input_type(3, kInt64);
  const ElementTypes kv_types = {OnnxElementType::float32, OnnxElementType::float16,
                                 OnnxElementType::uint16};
  // The past key and value of the first layer stand for all layers; later ones are covered by the
  // count only.
  decoder.expect_input_type(4, kv_types);
  decoder.expect_input_type(5, kv_types);
  decoder.expect_input_rank(4, 4, /*at_least=*/true);
  if (!decoder.report(error)) return false;

  // Fills in error itself, path included, so nothing is added here.
  return check_qwen3_asr_tokenizer(files.tokenizer, error);
}

bool check_speaker_embedding_model(const std::string& path, std::string* error) {
  ModelFile model(path);
  // Comes back empty when the model failed to load, hence the ok() test before the name is judged.
  const std::string framework = model.text("framework", "");
  if (model.ok() && framework != "wespeaker" && framework != "3d-speaker" &&
      framework != "nemo") {
    model.fail("unsupported framework \"" + framework +
               "\" (expected 3d-speaker, wespeaker or nemo)");
  }
  // Leaves before the framework is used to choose keys and counts, as those make sense only for a
  // supported one.
  if (!model.ok()) return model.report(error);

  const bool nemo = framework == "nemo";
  model.integer("output_dim");
  model.integer("sample_rate");
  if (nemo) {
    for (const char* key : {"feat_dim", "window_size_ms", "window_stride_ms"}) model.integer(key);
  } else {
    model.integer("normalize_samples");
  }
  // Must be present and not empty; its value does not matter here.
  model.text("language", "");
  const std::string normalize = model.optional_text("feature_normalize_type");
  const char* supported_normalize = nemo ? "per_feature" : "global-mean";
  // An absent or empty type is accepted. Otherwise there is one permitted value per framework.
  if (model.ok() && !normalize.empty() && normalize != supported_normalize) {
    model.fail("unsupported feature_normalize_type \"" + normalize + "\"");
  }
  // Features in, the embedding out ([batch, dim]); NeMo also takes the
  // feature lengths and puts the embedding second, after the logits.
  model.expect_inputs(nemo ? 2 : 1);
  model.expect_outputs_at_least(nemo ? 2 : 1);
  model.expect_input_type(0, kFloat);
  model.expect_input_rank(0, 3);
  // The minimum output count above guarantees that the chosen index exists.
  model.expect_output_rank(nemo ? 1 : 0, 2);
  return model.report(error);
}

// Reads all the numbers first and weighs them against each other only if every one was valid,
// since a failed read gives 0. The graph's shape is checked last.
bool check_speaker_segmentation_model(const std::string& path, std::string* error) {
  ModelFile model(path);
  model.integer("sample_rate");
  const std::int64_t window_size = model.integer("window_size");
  model.integer("receptive_field_size");
  const std::int64_t field_shift = model.integer("receptive_field_shift");
  const std::int64_t speakers = model.integer("num_speakers");
  const std::int64_t powerset = model.integer("powerset_max_classes");
  const std::int64_t classes = model.integer("num_classes");
  // For 3 speakers and pairs allowed, the rows below come to 1 + 3 + 3 = 7; with single speakers
  // only, 1 + 3 = 4; powerset 0 needs no table. The inputs are at most INT32_MAX, so the product
  // fits in 64 bits.
  if (model.ok()) {
    // Windows advance by a tenth of their size, frames by the shift: both
    // must move. The powerset table has a row per speaker subset of up to
    // powerset_max_classes (at most 2) speakers, plus silence.
    const std::int64_t rows =
        powerset == 0 ? 0 : 1 + speakers + (powerset == 2 ? speakers * (speakers - 1) / 2 : 0);
    // In whole numbers a tenth of 9 is 0 and the window would stand still; 10 gives a step of 1.
    // The powerset limit is tested before the class count because the row formula covers no more
    // than pairs.
    if (window_size < 10) {
      model.fail("metadata \"window_size\" is too small: " + std::to_string(window_size));
    } else if (field_shift < 1) {
      model.fail("metadata \"receptive_field_shift\" must be positive");
    } else if (powerset > 2) {
      model.fail("powerset_max_classes " + std::to_string(powerset) + " is not supported");
    } else if (classes < rows) {
      model.fail("num_classes " + std::to_string(classes) + " is too small for " +
                 std::to_string(speakers) + " speakers");
    }
  }
  model.expect_inputs(1);
  model.expect_outputs_at_least(1);
  model.expect_input_type(0, kFloat);
  model.expect_input_rank(0, 3);
  model.expect_output_rank(0, 3);
  return model.report(error);
}

}  // namespace captions
