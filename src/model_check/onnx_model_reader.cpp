/*
 * Reads an ONNX file's graph inputs and outputs, metadata and external-weight references straight
 * from the protobuf bytes, then checks that the external files are present and long enough.
 * read_onnx_model maps the file, parse_onnx_model walks the top-level message, and
 * check_external_data runs last because the paths it tests come out of the parse. Each parser
 * gives for_each_field a byte range and a callback, which goes down a level by walking the field's
 * payload in turn. A false return at any depth ends the whole walk, with the reason left in `why`.
 * Byte ranges point into the mapping, so results are copied out before it goes away.
 */
#include "model_check/onnx_model_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

namespace captions {
namespace {

// Wire types 3 and 4, protobuf's group markers, have no entry, so Walker::next turns them down as
// invalid, along with 6 and 7.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// A view that owns nothing: the buffer must outlive it and any view cut from it.
struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data), size};
  }
};

// One field as the walker found it: a varint value, or the byte range of a
// length-delimited payload.
struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;
  std::uint64_t varint = 0;
  Bytes payload;
};

class Walker {
 public:
  explicit Walker(Bytes bytes) : at_(bytes.data), end_(bytes.data + bytes.size) {}

  bool done() const { return at_ == end_; }

  // Reads the next field; false (with a reason) when the bytes are not a
  // well-formed protobuf field.
  bool next(Field* field, std::string* why) {
    // The key packs the field number above a three-bit wire type: byte 0x3A is 58, so field 58 >>
    // 3 = 7 with wire type 58 & 7 = 2, which is how the model's graph field starts.
    std::uint64_t key = 0;
    if (!read_varint(&key)) return fail(why, "truncated or malformed field key");
    field->number = static_cast<std::uint32_t>(key >> 3);
    field->wire_type = static_cast<std::uint32_t>(key & 7);
    // The upper limit is tested on the 64-bit key, because the cast above drops high bits and
    // could make an oversized number look valid.
    if (field->number == 0 || (key >> 3) > 0x1fffffff) return fail(why, "invalid field number");
    switch (field->wire_type) {
      case kVarint:
        if (!read_varint(&field->varint)) return fail(why, "truncated varint");
        return true;
      case kFixed64:
        return skip(8, why);
      case kFixed32:
        return skip(4, why);
      case kLengthDelimited: {
        std::uint64_t length = 0;
        if (!read_varint(&length)) return fail(why, "truncated length");
        // Comparing with the bytes left, instead of adding length to at_ first, keeps a huge
        // length from forming a pointer outside the buffer.
        if (length > static_cast<std::uint64_t>(end_ - at_)) {
          return fail(why, "a length runs past the end of the file (truncated?)");
        }
        field->payload = {at_, static_cast<std::size_t>(length)};
        at_ += length;
        return true;
      }
      default:
        return fail(why, "invalid wire type " + std::to_string(field->wire_type));
    }
  }

 private:
  // Joins seven bits per byte, lowest group first, until a byte has its top bit clear: 0xAC 0x02
  // gives 0x2C + (2 << 7) = 44 + 256 = 300. *value is written only on success.
  bool read_varint(std::uint64_t* value) {
    std::uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == end_) return false;
      const std::uint8_t byte = *at_++;
      result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;  // more than ten bytes
  }

  bool skip(std::size_t n, std::string* why) {
    if (static_cast<std::size_t>(end_ - at_) < n) return fail(why, "truncated fixed-size field");
    at_ += n;
    return true;
  }

  static bool fail(std::string* why, std::string reason) {
    *why = std::move(reason);
    return false;
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

// Calls `visit(field)` for every field of a message; stops at the first
// malformed field or when `visit` returns false (it then sets `why`).
template <typename Visit>
bool for_each_field(Bytes message, std::string* why, Visit&& visit) {
  Walker walker(message);
  // One Field serves the whole loop, and next() fills only the member that fits the wire type, so
  // varint or payload may still hold an earlier field's value. Callbacks must therefore call
  // expect_wire before reading either.
  Field field;
  while (!walker.done()) {
    if (!walker.next(&field, why)) return false;
    if (!visit(field)) return false;
  }
  return true;
}

// A known field number with another wire type counts as damage and ends the walk, while unknown
// numbers are passed over by the callers.
bool expect_wire(const Field& field, std::uint32_t wire_type, const char* what,
                 std::string* why) {
  if (field.wire_type == wire_type) return true;
  *why = std::string("field ") + what + " has the wrong wire type";
  return false;
}

bool parse_dimension(Bytes bytes, std::int64_t* dim, std::string* why) {
  *dim = -1;
  return for_each_field(bytes, why, [&](const Field& f) {
    if (f.number == 1) {
      if (!expect_wire(f, kVarint, "dim_value", why)) return false;
      *dim = static_cast<std::int64_t>(f.varint);
    } else if (f.number == 2) {
      return expect_wire(f, kLengthDelimited, "dim_param", why);
    }
    return true;
  });
}

// For a shape of 1, a symbolic N and 80, dims ends as {1, -1, 80}. A shape without dimensions
// gives has_shape true and empty dims, which means a scalar and not an unknown shape.
bool parse_tensor_type(Bytes bytes, OnnxValueInfo* info, std::string* why) {
  info->is_tensor = true;
  return for_each_field(bytes, why, [&](const Field& f) {
    if (f.number == 1) {
      if (!expect_wire(f, kVarint, "elem_type", why)) return false;
      info->element_type = static_cast<std::int32_t>(f.varint);
    } else if (f.number == 2) {
      if (!expect_wire(f, kLengthDelimited, "shape", why)) return false;
      info->has_shape = true;
      // A repeated shape field replaces the earlier dimensions instead of adding to them.
      info->dims.clear();
      return for_each_field(f.payload, why, [&](const Field& d) {
        if (d.number != 1) return true;
        if (!expect_wire(d, kLengthDelimited, "dim", why)) return false;
        std::int64_t dim = -1;
        if (!parse_dimension(d.payload, &dim, why)) return false;
        info->dims.push_back(dim);
        return true;
      });
    }
    return true;
  });
}

bool parse_value_info(Bytes bytes, OnnxValueInfo* info, std::string* why) {
  return for_each_field(bytes, why, [&](const Field& f) {
    if (f.number == 1) {
      if (!expect_wire(f, kLengthDelimited, "name", why)) return false;
      info->name = std::string(f.payload.text());
    } else if (f.number == 2) {
      if (!expect_wire(f, kLengthDelimited, "type", why)) return false;
      return for_each_field(f.payload, why, [&](const Field& t) {
        if (t.number == 1) {  // tensor_type; other kinds leave is_tensor false
          if (!expect_wire(t, kLengthDelimited, "tensor_type", why)) return false;
          return parse_tensor_type(t.payload, info, why);
        }
        return true;
      });
    }
    return true;
  });
}

// Takes decimal digits only. Any other character, or a value too large, gives UINT64_MAX, which
// check_external_data then finds larger than the file; empty text gives 0.
std::uint64_t to_uint64(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    // Up to (UINT64_MAX - 9) / 10, value * 10 + 9 still fits, so the test need not look at the
    // digit that follows.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// An initializer's name and, when its weights live in another file, where;
// the data fields themselves are skipped by length.
bool parse_initializer(Bytes bytes, std::string* name, OnnxModelInfo* info, std::string* why) {
  // Protobuf fields may come in any order, so the location, offset and length are gathered first
  // and kept only if data_location proves to be external once the walk is over.
  bool external = false;
  OnnxExternalData data;
  const bool ok = for_each_field(bytes, why, [&](const Field& f) {
    if (f.number == 8) {
      if (!expect_wire(f, kLengthDelimited, "initializer name", why)) return false;
      *name = std::string(f.payload.text());
    } else if (f.number == 14) {  // data_location: 1 is EXTERNAL
      if (!expect_wire(f, kVarint, "data_location", why)) return false;
      external = f.varint == 1;
    } else if (f.number == 13) {  // external_data entry {key, value}
      if (!expect_wire(f, kLengthDelimited, "external_data", why)) return false;
      std::string_view key;
      std::string_view value;
      if (!for_each_field(f.payload, why, [&](const Field& e) {
            if (e.number == 1 || e.number == 2) {
              if (!expect_wire(e, kLengthDelimited, "external_data entry", why)) return false;
              (e.number == 1 ? key : value) = e.payload.text();
            }
            return true;
          })) {
        return false;
      }
      // Compared after the entry is fully walked, since its value may come before its key. Other
      // keys are ignored.
      if (key == "location") data.location = std::string(value);
      if (key == "offset") data.offset = to_uint64(value);
      if (key == "length") data.length = to_uint64(value);
    }
    return true;
  });
  if (ok && external) info->external_data.push_back(std::move(data));
  return ok;
}

// Weights kept beside the model must be there in full, inside its folder.
bool check_external_data(const std::string& model_path, const OnnxModelInfo& info,
                         std::string* why) {
  const std::filesystem::path folder = std::filesystem::path(model_path).parent_path();
  for (const OnnxExternalData& data : info.external_data) {
    const std::filesystem::path location(data.location);
    bool escapes = data.location.empty() || location.is_absolute();
    // A `..` part is refused even in a path such as a/../b, which would end up inside the folder.
    for (const auto& part : location) escapes = escapes || part == "..";
    if (escapes) {
      *why = "external weights file \"" + data.location + "\" is outside the model's folder";
      return false;
    }
    const std::string path = (folder / location).string();
    std::error_code ec;
    const std::uint64_t size = std::filesystem::is_regular_file(path, ec)
                                   ? std::filesystem::file_size(path, ec)
                                   : 0;
    // ec is tested before the second call can reset it, so a failed file_size is reported as
    // missing and not taken for a size.
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
      *why = "external weights file " + path + " is missing";
      return false;
    }
    // Once offset <= size holds, size - offset cannot wrap, whereas offset + length could
    // overflow. With a file of 100 bytes, offset 60 and length 50, 50 > 40 fails; a length of 0
    // passes.
    if (data.offset > size || data.length > size - data.offset) {
      *why = "external weights file " + path + " is shorter than the model says";
      return false;
    }
  }
  return true;
}

// The fields of a message the checks do not look into are still walked, so
// damage to the file's structure there is found too. Only known, fixed
// levels are entered: nothing recurses on what the file says.
bool check_structure(Bytes bytes, std::string* why) {
  return for_each_field(bytes, why, [](const Field&) { return true; });
}

bool parse_graph(Bytes bytes, OnnxModelInfo* info, std::string* why) {
  std::vector<OnnxValueInfo> declared_inputs;
  std::set<std::string, std::less<>> initializers;
  const bool ok = for_each_field(bytes, why, [&](const Field& f) {
    switch (f.number) {
      case 1:  // node
        if (!expect_wire(f, kLengthDelimited, "node", why)) return false;
        ++info->node_count;
        return check_structure(f.payload, why);
      case 5: {  // initializer
        if (!expect_wire(f, kLengthDelimited, "initializer", why)) return false;
        std::string name;
        if (!parse_initializer(f.payload, &name, info, why)) return false;
        initializers.insert(std::move(name));
        return true;
      }
      case 11:
      case 12: {  // input, output
        if (!expect_wire(f, kLengthDelimited, f.number == 11 ? "input" : "output", why)) {
          return false;
        }
        OnnxValueInfo value;
        if (!parse_value_info(f.payload, &value, why)) return false;
        (f.number == 11 ? declared_inputs : info->outputs).push_back(std::move(value));
        return true;
      }
      default:
        return true;
    }
  });
  if (!ok) return false;
  // An initializer may follow the input it belongs to, so this needs the complete set of names:
  // inputs x and w with an initializer w leave only x.
  for (OnnxValueInfo& input : declared_inputs) {
    if (initializers.count(input.name) == 0) info->inputs.push_back(std::move(input));
  }
  return true;
}

bool parse_metadata_entry(Bytes bytes, OnnxModelInfo* info, std::string* why) {
  std::string key;
  std::string value;
  const bool ok = for_each_field(bytes, why, [&](const Field& f) {
    if (f.number == 1 || f.number == 2) {
      if (!expect_wire(f, kLengthDelimited, "metadata entry", why)) return false;
      (f.number == 1 ? key : value) = std::string(f.payload.text());
    }
    return true;
  });
  // Stored after the walk because the value may precede its key. An entry without a value is kept
  // with an empty string.
  if (ok) info->metadata[key] = std::move(value);
  return ok;
}

// Owns a read-only mapping of a whole file.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Sets data_ only when the mapping succeeds, so after a failure the destructor has nothing to
  // unmap. Call it once per object, as it does not release an earlier mapping.
  bool open(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *why = std::string("cannot be opened (") + std::strerror(errno) + ")";
      return false;
    }
    struct stat st {};
    bool ok = false;
    if (fstat(fd, &st) != 0) {
      *why = std::string("cannot be examined (") + std::strerror(errno) + ")";
    } else if (!S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? "is a directory, not a model file" : "is not a regular file";
    } else if (st.st_size == 0) {
      *why = "is empty";
    } else {
      // Empty files are turned away above because mmap rejects a length of 0. The mapping stays
      // valid after the descriptor is closed below.
      void* mapped = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                          fd, 0);
      if (mapped == MAP_FAILED) {
        *why = std::string("cannot be read (") + std::strerror(errno) + ")";
      } else {
        data_ = mapped;
        size_ = static_cast<std::size_t>(st.st_size);
        ok = true;
      }
    }
    ::close(fd);
    return ok;
  }

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

bool parse_onnx_model(const std::uint8_t* data, std::size_t size, OnnxModelInfo* info,
                      std::string* error) {
  // Results gather in a local and move to *info only after the last test, so a failed call leaves
  // the caller's object as it was.
  OnnxModelInfo parsed;
  std::string why;
  const bool walked = for_each_field(Bytes{data, size}, &why, [&](const Field& f) {
    switch (f.number) {
      case 1:
        if (!expect_wire(f, kVarint, "ir_version", &why)) return false;
        parsed.ir_version = static_cast<std::int64_t>(f.varint);
        return true;
      case 7:
        if (!expect_wire(f, kLengthDelimited, "graph", &why)) return false;
        parsed.has_graph = true;
        return parse_graph(f.payload, &parsed, &why);
      case 8:
        if (!expect_wire(f, kLengthDelimited, "opset_import", &why)) return false;
        ++parsed.opset_import_count;
        return check_structure(f.payload, &why);
      case 14:
        if (!expect_wire(f, kLengthDelimited, "metadata_props", &why)) return false;
        return parse_metadata_entry(f.payload, &parsed, &why);
      default:
        return true;
    }
  });
  // A completed walk proves only well-formed protobuf, and even empty input passes it, so the
  // parts a model needs are tested next. A failed walk keeps its own reason.
  if (walked) {
    if (parsed.ir_version < 1) {
      why = "not an ONNX model (no IR version)";
    } else if (!parsed.has_graph) {
      why = "not an ONNX model (no graph)";
    } else if (parsed.opset_import_count == 0) {
      why = "not an ONNX model (no operator set)";
    } else if (parsed.node_count == 0 || parsed.outputs.empty()) {
      why = "the graph is empty";
    } else {
      *info = std::move(parsed);
      return true;
    }
  }
  if (error != nullptr) *error = "malformed ONNX file: " + why;
  return false;
}

bool read_onnx_model(const std::string& path, OnnxModelInfo* info, std::string* error) {
  MappedFile file;
  std::string why;
  if (!file.open(path, &why)) {
    if (error != nullptr) *error = std::move(why);
    return false;
  }
  OnnxModelInfo parsed;
  // parse_onnx_model writes `error` itself, so `why` is used only for the steps before and after
  // it.
  if (!parse_onnx_model(file.data(), file.size(), &parsed, error)) return false;
  if (!check_external_data(path, parsed, &why)) {
    if (error != nullptr) *error = std::move(why);
    return false;
  }
  *info = std::move(parsed);
  return true;
}

}  // namespace captions
