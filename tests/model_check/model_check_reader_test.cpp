// The ONNX reader and the text-file checks on their own: what they read from
// good files, and that damaged or hostile bytes are reported, never trusted.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "model_check/model_check_text_files.h"
#include "model_check/onnx_model_reader.h"
#include "support/fixtures.h"
#include "support/onnx_edit.h"
#include "support/temp_dir.h"

namespace captions {
namespace {

using testing::pb_bytes_field;
using testing::pb_serialize;
using testing::pb_varint;
using testing::PbField;

// Parses bytes held in memory, without a file. Tests that need only the verdict leave `error`
// null.
bool parse(const std::string& bytes, OnnxModelInfo* info, std::string* error = nullptr) {
  return parse_onnx_model(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), info,
                          error);
}

// Wire type 0 is protobuf's varint.
PbField varint_field(std::uint32_t number, std::uint64_t value) {
  return {number, 0, pb_varint(value)};
}

// ValueInfoProto of a float tensor with the given dimensions (-1: symbolic).
std::string tensor_value(const std::string& name, std::vector<std::int64_t> dims,
                         int element_type = 1) {
  std::vector<PbField> shape;
  // A dimension holds either a number in field 1 or a symbolic name in field 2, so {-1, 4} is
  // written as N by 4.
  for (std::int64_t d : dims) {
    shape.push_back(pb_bytes_field(
        1, d < 0 ? pb_serialize({pb_bytes_field(2, "N")})
                 : pb_serialize({varint_field(1, static_cast<std::uint64_t>(d))})));
  }
  // TypeProto.Tensor keeps the element type in field 1, where 1 means float, and the shape in
  // field 2.
  const std::string tensor =
      pb_serialize({varint_field(1, static_cast<std::uint64_t>(element_type)),
                    pb_bytes_field(2, pb_serialize(shape))});
  return pb_serialize({pb_bytes_field(1, name), pb_bytes_field(2, pb_serialize({pb_bytes_field(1, tensor)}))});
}

// A small model: y = x + w, where w is an initializer that old exporters
// also list among the graph inputs.
std::string small_model(std::size_t weight_bytes = 16) {
  // NodeProto fields: 1 is an input, 2 an output and 4 the operator. Repeating field 1 is how
  // protobuf writes a list.
  const std::string node = pb_serialize({pb_bytes_field(1, "x"), pb_bytes_field(1, "w"),
                                         pb_bytes_field(2, "y"), pb_bytes_field(4, "Add")});
  // TensorProto fields: 1 is a dimension, 2 the data type, 8 the name and 9 the raw data. Four
  // floats of 4 bytes make the default of 16 weight bytes.
  const std::string weight = pb_serialize({varint_field(1, 4), varint_field(2, 1),
                                           pb_bytes_field(8, "w"),
                                           pb_bytes_field(9, std::string(weight_bytes, '\x01'))});
  // GraphProto fields: 1 is a node, 5 an initializer, 11 an input and 12 an output. "w" appears
  // under both 5 and 11.
  const std::string graph = pb_serialize(
      {pb_bytes_field(1, node), pb_bytes_field(2, "g"), pb_bytes_field(5, weight),
       pb_bytes_field(11, tensor_value("x", {-1, 4})), pb_bytes_field(11, tensor_value("w", {4})),
       pb_bytes_field(12, tensor_value("y", {-1, 4}))});
  const std::string opset = pb_serialize({varint_field(2, 17)});
  const std::string meta = pb_serialize({pb_bytes_field(1, "model_type"), pb_bytes_field(2, "lstm")});
  // The order of the fields matters to MalformedStructureIsReported: it drops the IR version by
  // cutting the first two bytes (one for the key, one for the value 8), and damages the metadata
  // by cutting the last three.
  return pb_serialize({varint_field(1, 8), pb_bytes_field(2, "test"), pb_bytes_field(7, graph),
                       pb_bytes_field(8, opset), pb_bytes_field(14, meta)});
}

TEST(OnnxModelReader, ReadsTheInterfaceAndMetadataOfAGeneratedModel) {
  OnnxModelInfo info;
  std::string error;
  ASSERT_TRUE(read_onnx_model(testing::models_dir() + "/x-asr-480ms/encoder.int8.onnx", &info, &error))
      << error;
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(info.inputs.size(), 3u);
  EXPECT_EQ(info.inputs[0].name, "x");
  EXPECT_EQ(info.inputs[0].element_type, static_cast<int>(OnnxElementType::float32));
  EXPECT_EQ(info.inputs[0].dims, (std::vector<std::int64_t>{-1, 16, 80}));
  EXPECT_EQ(info.outputs.size(), 3u);
  EXPECT_EQ(info.metadata.at("model_type"), "lstm");
  // Metadata values stay text, so the number is compared as a string.
  EXPECT_EQ(info.metadata.at("T"), "16");
}

TEST(OnnxModelReader, InitializersListedAsInputsAreNotInputs) {
  OnnxModelInfo info;
  ASSERT_TRUE(parse(small_model(), &info));
  // small_model() lists both x and w as graph inputs. Only x may remain, since w already has its
  // value from the initializer.
  ASSERT_EQ(info.inputs.size(), 1u);
  EXPECT_EQ(info.inputs[0].name, "x");
  // The symbolic dimension "N" comes back as -1.
  EXPECT_EQ(info.inputs[0].dims, (std::vector<std::int64_t>{-1, 4}));
  ASSERT_EQ(info.outputs.size(), 1u);
  EXPECT_EQ(info.node_count, 1u);
  EXPECT_EQ(info.metadata.at("model_type"), "lstm");
}

TEST(OnnxModelReader, MalformedStructureIsReported) {
  const std::string good = small_model();
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // A field key is the field number times 8 plus the wire type. So 0x0b (11) is field 1 with wire
  // type 3, a zero byte is field 0, and the "t" that opens the text file (116) is field 14 with
  // wire type 4. Eleven bytes of 0x80 all promise another byte, while a 64-bit varint has at most
  // ten. The explicit lengths on the short strings keep a zero byte from ending them early.
  const Case cases[] = {
      {"graph as a varint", pb_serialize({varint_field(1, 8), varint_field(7, 1)}),
       "wrong wire type"},
      {"length past the end", good.substr(0, good.size() - 3), "past the end"},
      {"varint of eleven bytes", std::string(11, '\x80'), "malformed field key"},
      {"field number 0", std::string("\x00\x01", 2), "invalid field number"},
      {"group wire type", std::string("\x0b", 1), "invalid wire type 3"},
      {"no graph", pb_serialize({varint_field(1, 8)}), "no graph"},
      {"no IR version", good.substr(2), "no IR version"},
      {"text file", "tokens 1\nmore 2\n", "malformed ONNX file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnnxModelInfo info;
    std::string error;
    EXPECT_FALSE(parse(c.bytes, &info, &error));
    // Only a fragment of the message is compared, so its surrounding wording can change freely.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A model whose initializer keeps its 16 bytes of weights in `location`.
std::string model_with_external_weights(const std::string& location) {
  // Field 13 of a TensorProto is a list of key and value strings that describe where external data
  // lies; the numbers are written as text too.
  const auto entry = [](const std::string& k, const std::string& v) {
    return pb_bytes_field(13, pb_serialize({pb_bytes_field(1, k), pb_bytes_field(2, v)}));
  };
  // There is no raw data in field 9. Field 14 set to 1 marks the tensor as stored externally.
  const std::string weight =
      pb_serialize({varint_field(1, 4), varint_field(2, 1), pb_bytes_field(8, "w"),
                    entry("location", location), entry("offset", "8"), entry("length", "16"),
                    varint_field(14, 1)});
  const std::string node = pb_serialize({pb_bytes_field(1, "x"), pb_bytes_field(1, "w"),
                                         pb_bytes_field(2, "y"), pb_bytes_field(4, "Add")});
  const std::string graph = pb_serialize(
      {pb_bytes_field(1, node), pb_bytes_field(5, weight),
       pb_bytes_field(11, tensor_value("x", {4})), pb_bytes_field(12, tensor_value("y", {4}))});
  return pb_serialize({varint_field(1, 8), pb_bytes_field(7, graph),
                       pb_bytes_field(8, pb_serialize({varint_field(2, 17)}))});
}

TEST(OnnxModelReader, ExternalWeightsMustBeThereInFull) {
  const testing::TempDir folder;
  const std::string& dir = folder.path();
  // The model asks for 16 bytes from offset 8, so the file needs 8 + 16 = 24 bytes. The second
  // file is a single byte short, which tests the exact boundary and shows that the offset is
  // counted in.
  testing::write_bytes(dir + "/full.bin", std::string(24, 'w'));
  testing::write_bytes(dir + "/short.bin", std::string(23, 'w'));
  struct Case {
    const char* location;
    const char* problem;  // null: accepted
  } const cases[] = {{"full.bin", nullptr},
                     {"missing.bin", "missing.bin is missing"},
                     {"short.bin", "short.bin is shorter than the model says"},
                     {"../full.bin", "outside the model's folder"},
                     {"/etc/passwd", "outside the model's folder"}};
  // The last two locations must be refused for where they point: ../full.bin and /etc/passwd have
  // to give the "outside" message whether or not such a file exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // The model is written next to the weight files because a location is relative to the model's
    // own folder.
    testing::write_bytes(dir + "/model.onnx", model_with_external_weights(c.location));
    OnnxModelInfo info;
    std::string error;
    // One comparison covers both outcomes: a null problem expects success, any other expects
    // failure.
    EXPECT_EQ(read_onnx_model(dir + "/model.onnx", &info, &error), c.problem == nullptr) << error;
    if (c.problem != nullptr) {
      EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
  }
}

TEST(OnnxModelReader, FileProblemsAreNamed) {
  const testing::TempDir folder;
  const std::string& dir = folder.path();
  // Its name ends like a model's, so only the file type tells it apart. On Linux a directory can
  // be opened for reading, so a check that opening works would not be enough.
  std::filesystem::create_directories(dir + "/a_directory.onnx");
  testing::write_bytes(dir + "/empty.onnx", "");
  struct Case {
    std::string path;
    const char* message;
  } const cases[] = {{dir + "/missing.onnx", "cannot be opened"},
                     {dir + "/a_directory.onnx", "is a directory"},
                     {dir + "/empty.onnx", "is empty"}};
  for (const Case& c : cases) {
    OnnxModelInfo info;
    std::string error;
    EXPECT_FALSE(read_onnx_model(c.path, &info, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
  }
}

// Every prefix of a real model either fails or, when it ends between fields
// after the graph, reads the same interface.
TEST(OnnxModelReader, EveryTruncationIsHandled) {
  const std::string model = testing::read_bytes(testing::models_dir() + "/x-asr-480ms/joiner.int8.onnx");
  OnnxModelInfo full;
  ASSERT_TRUE(parse(model, &full));
  // Starts at the empty prefix and stops one byte short of the whole model. Each step copies and
  // parses its prefix, so the time grows with the square of the file size; a small model keeps
  // this quick.
  for (std::size_t n = 0; n < model.size(); ++n) {
    OnnxModelInfo info;
    // A protobuf message carries no total length or end mark, so a prefix cut between two fields
    // is still well formed. Failing is fine here; succeeding with fewer inputs or outputs is not.
    if (!parse(model.substr(0, n), &info)) continue;
    ASSERT_EQ(info.inputs.size(), full.inputs.size()) << n;
    ASSERT_EQ(info.outputs.size(), full.outputs.size()) << n;
  }
}

// Run under the sanitizers, this shows no input reads out of bounds.
TEST(OnnxModelReader, RandomAndMutatedBytesNeverCrash) {
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  const std::string seed = testing::read_bytes(testing::models_dir() + "/x-asr-480ms/decoder.onnx");
  // The mutations below take a remainder by the size, which must not be zero.
  ASSERT_FALSE(seed.empty());
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    // Even rounds use 0 to 511 random bytes. Odd rounds damage a real model, which gets past the
    // first field keys and reaches the nested messages more often than noise does.
    if (round % 2 == 0) {
      bytes.resize(rng() % 512);
      for (char& b : bytes) b = static_cast<char>(rng());
    } else {
      bytes = seed;
      // Overwrites 1 to 8 whole bytes; the same place may be hit twice.
      for (int flips = 1 + static_cast<int>(rng() % 8); flips > 0; --flips) {
        bytes[rng() % bytes.size()] = static_cast<char>(rng());
      }
      // About one mutated model in four is also cut short, possibly down to nothing.
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    }
    OnnxModelInfo info;
    std::string error;
    // Either verdict is accepted, but a refusal has to come with a reason.
    if (!parse(bytes, &info, &error)) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(TransducerTokens, LinesAndCoverage) {
  const testing::TempDir dir;
  const std::string path = dir.file("tokens.txt");
  struct Case {
    const char* name;
    std::string text;
    std::int64_t vocab_size;
    const char* problem;  // null: accepted
  };
  // The ids from 0 up to vocab_size - 1 are what a file should cover. A line with a lone id counts
  // for that id: in the second case "1" is all there is for token 1. With a size of 4 and the ids
  // 0, 1 and 3, token 2 is reported. 99999999999 does not fit in 32 bits and is reported as a bad
  // line. The empty file is reported for id 1, not id 0.
  const Case cases[] = {
      {"symbols and ids", "<blk> 0\n▁a 1\nb 2\n", 3, nullptr},
      {"a lone id, blank lines and CRLF", "<blk> 0\r\n\r\n1\r\nb 2\r\n", 3, nullptr},
      {"three words", "<blk> 0\na b 1\n", 2, "line 2 is not \"symbol id\""},
      {"id with trailing text", "<blk> 0\na 1x\n", 2, "line 2 is not \"symbol id\""},
      {"id out of range", "<blk> 0\na 99999999999\n", 2, "line 2 is not \"symbol id\""},
      {"id missing", "<blk> 0\na 1\nc 3\n", 4, "no symbol for token id 2"},
      {"empty", "", 2, "no symbol for token id 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(path, c.text);
    std::string error;
    EXPECT_EQ(check_transducer_tokens(path, c.vocab_size, &error), c.problem == nullptr);
    if (c.problem != nullptr) {
      // The message must open with the file's path; the 2 covers the colon and the space.
      EXPECT_EQ(error.substr(0, path.size() + 2), path + ": ");
      EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
  }
}

TEST(Qwen3AsrTokenizer, SpecialTokensMayComeFromEitherFile) {
  // The steps below overwrite tokenizer files, so they work on a ModelsCopy and not in
  // models_dir(). Each step builds on the files the one before it left behind.
  testing::ModelsCopy models;
  const std::string dir = models.path("qwen3-asr-0.6b/tokenizer");
  std::string error;
  // The untouched folder has to pass first, or the later results would say nothing about the
  // edits.
  ASSERT_TRUE(check_qwen3_asr_tokenizer(dir, &error)) << error;

  // Only in vocab.json: still found.
  testing::write_bytes(dir + "/tokenizer_config.json", "{}");
  // Kept for the last step, which puts the file back as it was.
  const std::string vocab = testing::read_bytes(dir + "/vocab.json");
  // Splices six tokens in front of the existing entries. The new text brings its own opening
  // brace, so the old one is skipped, and its trailing comma joins it to the first old entry.
  testing::write_bytes(dir + "/vocab.json",
                    "{\"<|im_start|>\": 300, \"<|im_end|>\": 301, \"<|audio_start|>\": 302, "
                    "\"<|audio_end|>\": 303, \"<|audio_pad|>\": 304, \"<asr_text>\": 305, " +
                        vocab.substr(vocab.find('{') + 1));
  EXPECT_TRUE(check_qwen3_asr_tokenizer(dir, &error)) << error;

  // A config that is not JSON adds nothing, and is not itself an error.
  testing::write_bytes(dir + "/tokenizer_config.json", "not json");
  EXPECT_TRUE(check_qwen3_asr_tokenizer(dir, &error)) << error;

  // With the original vocabulary back and the config still unreadable, neither file supplies the
  // special tokens.
  testing::write_bytes(dir + "/vocab.json", vocab);
  EXPECT_FALSE(check_qwen3_asr_tokenizer(dir, &error));
  // The message names the folder and both files, since the token could have come from either one.
  EXPECT_EQ(error, dir + ": the tokenizer has no \"<|im_start|>\" token (vocab.json and "
                         "tokenizer_config.json)");
}

}  // namespace
}  // namespace captions
