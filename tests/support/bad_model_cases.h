/*
 * Builds the list of damaged-model cases that parameterised tests run through. Each case joins a
 * path with a function that damages what is there and with the words the resulting error must
 * contain. Small factories take the details of an edit and return such a function, so building the
 * list touches no file; the damage happens when a test calls it with a path. The list starts with
 * hand-written cases and then gains one generated case for each required metadata key of each
 * model. The caller supplies the copy to be damaged, because the edits are made in place.
 */
#pragma once

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/onnx_edit.h"

// Damaged copies of the generated models, each of a kind that sherpa-onnx
// answers by ending the process (exit, crash or abort) rather than with an
// error, and the complaint the engine is expected to make instead.
namespace captions::testing {

struct BadModelCase {
  std::string name;
  std::string file;    // the damaged file, relative to the models directory
  std::string role;    // as the error message names it
  std::string reason;  // a piece of the error message saying what is wrong
  // Receives the path the caller derived from `file`. That is usually one file, but the tokenizer
  // case gets a directory and edits two files inside it.
  std::function<void(const std::string& path)> damage;
};

inline std::function<void(const std::string&)> drop_metadata(const std::string& key) {
  // The key is captured by value because the returned function outlives this call. The inner
  // lambda may borrow it, since it is needed only while edit_file runs.
  return [key](const std::string& path) {
    edit_file(path, [&](const std::string& m) { return onnx_without_metadata(m, key); });
  };
}

inline std::function<void(const std::string&)> set_metadata(const std::string& key,
                                                            const std::string& value) {
  return [key, value](const std::string& path) {
    edit_file(path, [&](const std::string& m) { return onnx_with_metadata(m, key, value); });
  };
}

inline std::function<void(const std::string&)> edit_inputs(
    std::function<void(std::vector<std::string>&)> edit) {
  // The callback changes the list of graph inputs in place, by reordering, removing or rewriting
  // entries. It indexes without checks, so the model must have the inputs it names: the swap of
  // in[1] and in[2] needs at least three.
  return [edit](const std::string& path) {
    edit_file(path, [&](const std::string& m) { return onnx_with_inputs(m, edit); });
  };
}

inline void make_empty(const std::string& path) { write_bytes(path, ""); }

inline void truncate_to_half(const std::string& path) {
  edit_file(path, [](const std::string& m) { return m.substr(0, m.size() / 2); });
}

// Garbage over the first bytes, where the structure starts.
inline void scramble_header(const std::string& path) {
  edit_file(path, [](std::string m) {
    // Writes 0xff, 0xfe and so on down to 0xc0, leaving the file size unchanged. Each of these
    // bytes has its top bit set, which in protobuf, the encoding of ONNX files, means that a
    // varint continues. No valid varint runs that long, so parsing fails at the very first field.
    // The check against m.size() covers files under 64 bytes.
    for (std::size_t i = 0; i < 64 && i < m.size(); ++i) m[i] = static_cast<char>(0xff - i);
    return m;
  });
}

inline std::function<void(const std::string&)> replace_text(const std::string& from,
                                                            const std::string& to) {
  return [from, to](const std::string& path) {
    edit_file(path, [&](std::string text) {
      // Replaces each occurrence and resumes after the inserted text, so a replacement that
      // contains `from` is not matched again. `from` must not be empty, as an empty string matches
      // at every position and the loop would not end. If nothing matches, the text stays as it was
      // and no error is raised here.
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
      return text;
    });
  };
}

inline const std::string kVad = "silero_vad_v5.onnx";
inline const std::string kEncoder = "x-asr-480ms/encoder.int8.onnx";
inline const std::string kDecoder = "x-asr-480ms/decoder.onnx";
inline const std::string kJoiner = "x-asr-480ms/joiner.int8.onnx";
inline const std::string kTokens = "x-asr-480ms/tokens.txt";
inline const std::string kQwenDir = "qwen3-asr-0.6b";
inline const std::string kEmbedding = "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx";
inline const std::string kSegmentation = "sherpa-onnx-pyannote-segmentation-3-0/model.onnx";

// Returns a fresh list on each call. Names must stay distinct even after bad_model_case_test_name
// has turned punctuation into underscores, because GoogleTest refuses duplicate parameter names.
inline std::vector<BadModelCase> bad_model_cases() {
  std::vector<BadModelCase> cases = {
      {"vad empty", kVad, "Silero VAD", "is empty", make_empty},
      {"vad truncated", kVad, "Silero VAD", "malformed ONNX file", truncate_to_half},
      {"vad corrupt", kVad, "Silero VAD", "malformed ONNX file", scramble_header},
      {"vad directory", kVad, "Silero VAD", "is a directory", replace_with_directory},
      {"vad inputs reordered", kVad, "Silero VAD", "not a Silero VAD interface",
       edit_inputs([](std::vector<std::string>& in) { std::swap(in[1], in[2]); })},
      {"vad without sr", kVad, "Silero VAD", "not a Silero VAD interface",
       edit_inputs([](std::vector<std::string>& in) { in.pop_back(); })},
      {"encoder unknown model_type", kEncoder, "X-ASR-480ms", "unsupported model_type \"rnnt\"",
       set_metadata("model_type", "rnnt")},
      {"encoder without model_type", kEncoder, "X-ASR-480ms", "\"model_type\" is missing",
       drop_metadata("model_type")},
      {"encoder of another family", kEncoder, "X-ASR-480ms", "\"encoder_dims\" is missing",
       set_metadata("model_type", "zipformer2")},
      {"encoder negative T", kEncoder, "X-ASR-480ms", "\"T\" is not a non-negative integer",
       set_metadata("T", "-16")},
      {"decoder input of wrong type", kDecoder, "X-ASR-480ms", "expected int64",
       edit_inputs([](std::vector<std::string>& in) {
         // The number and order of inputs stay the same, so the complaint has to come from the
         // element type alone.
         in[0] = value_info_with_element_type(in[0], 1);
       })},
      {"joiner truncated", kJoiner, "X-ASR-480ms", "malformed ONNX file", truncate_to_half},
      {"tokens with a bad line", kTokens, "X-ASR-480ms", "is not \"symbol id\"",
       replace_text("▁bravo 2", "▁bravo two 2")},
      {"tokens short of the vocabulary", kTokens, "X-ASR-480ms", "no symbol for token id 81",
       [](const std::string& path) {
         // Drops the last line and keeps the newline before it. The search starts at size - 2 to
         // step over the final newline: in "a 0\nb 1\n" (8 characters) it finds position 3 and
         // keeps the first 4, "a 0\n". The text must end in a newline, and its last line must be
         // the one for id 81.
         edit_file(path, [](const std::string& t) { return t.substr(0, t.rfind('\n', t.size() - 2) + 1); });
       }},
      {"tokens directory", kTokens, "X-ASR-480ms", "is a directory", replace_with_directory},
      {"qwen conv frontend empty", kQwenDir + "/conv_frontend.onnx", "Qwen3-ASR-0.6B", "is empty",
       make_empty},
      {"qwen encoder mask of wrong type", kQwenDir + "/encoder.int8.onnx", "Qwen3-ASR-0.6B",
       "expected bool", edit_inputs([](std::vector<std::string>& in) {
         in[1] = value_info_with_element_type(in[1], 1);
       })},
      {"qwen decoder without a past value", kQwenDir + "/decoder.int8.onnx", "Qwen3-ASR-0.6B",
       "graph inputs", edit_inputs([](std::vector<std::string>& in) { in.pop_back(); })},
      {"qwen decoder corrupt", kQwenDir + "/decoder.int8.onnx", "Qwen3-ASR-0.6B",
       "malformed ONNX file", scramble_header},
      {"qwen tokenizer without <asr_text>", kQwenDir + "/tokenizer", "Qwen3-ASR-0.6B",
       "no \"<asr_text>\" token", [](const std::string& dir) {
         // Both files are changed, so neither still holds the token under its expected spelling.
         replace_text("<asr_text>", "<asr_txt>")(dir + "/tokenizer_config.json");
         replace_text("<asr_text>", "<asr_txt>")(dir + "/vocab.json");
       }},
      {"qwen vocab not json", kQwenDir + "/tokenizer/vocab.json", "Qwen3-ASR-0.6B",
       "is not valid JSON", replace_text("{", "[")},
      {"embedding unknown framework", kEmbedding, "speaker embedding",
       "unsupported framework \"pytorch\"", set_metadata("framework", "pytorch")},
      {"embedding empty", kEmbedding, "speaker embedding", "is empty", make_empty},
      {"embedding unknown feature normalisation", kEmbedding, "speaker embedding",
       "unsupported feature_normalize_type", set_metadata("feature_normalize_type", "cmvn")},
      {"segmentation three-speaker powerset", kSegmentation, "speaker segmentation",
       "powerset_max_classes 3", set_metadata("powerset_max_classes", "3")},
      {"segmentation too few classes", kSegmentation, "speaker segmentation",
       "num_classes 4 is too small", set_metadata("num_classes", "4")},
      {"segmentation truncated", kSegmentation, "speaker segmentation", "malformed ONNX file",
       truncate_to_half},
  };
  // Every metadata key sherpa-onnx requires of each generated model.
  const std::vector<std::pair<std::string, std::vector<std::string>>> required = {
      {kEncoder, {"num_encoder_layers", "T", "decode_chunk_len", "rnn_hidden_size", "d_model"}},
      {kDecoder, {"vocab_size", "context_size"}},
      {kEmbedding, {"framework", "output_dim", "sample_rate", "normalize_samples", "language"}},
      {kSegmentation,
       {"sample_rate", "window_size", "receptive_field_size", "receptive_field_shift",
        "num_speakers", "powerset_max_classes", "num_classes"}},
  };
  // Adds 19 cases (5 encoder, 2 decoder, 5 embedding, 7 segmentation). Each removes a single key,
  // so the error must name exactly that one.
  for (const auto& [file, keys] : required) {
    // The encoder and decoder share the last branch. A model of another role added to the table
    // above needs its own branch here, or its cases will expect the X-ASR name.
    const std::string role = file == kEmbedding       ? "speaker embedding"
                             : file == kSegmentation ? "speaker segmentation"
                                                     : "X-ASR-480ms";
    for (const std::string& key : keys) {
      cases.push_back({file + " without " + key, file, role, "\"" + key + "\" is missing",
                       drop_metadata(key)});
    }
  }
  return cases;
}

// For parameterised tests: the case's name as a test name, and in output.
inline std::string bad_model_case_test_name(const BadModelCase& c) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores here, so "vad without sr" becomes
  // "vad_without_sr". The cast matters because std::isalnum is undefined for negative char values.
  for (char ch : c.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}
// Without this GoogleTest would print the raw bytes of the struct, which tell a reader nothing.
inline void PrintTo(const BadModelCase& c, std::ostream* os) { *os << c.name; }

}  // namespace captions::testing
