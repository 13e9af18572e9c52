#pragma once

#include <string_view>
#include <tuple>

#include "common/json.h"
#include "protocol/wire_fields.h"
#include "translation/glossary.h"

namespace captions {

// A glossary entry as a host writes it: {"src": term, "tgt": rendering,
// "keep": false}.
template <>
struct WireFieldsOf<GlossaryEntry> {
  static constexpr auto fields() {
    return std::tuple{WireField{"src", &GlossaryEntry::src}, WireField{"tgt", &GlossaryEntry::tgt},
                      WireField{"keep", &GlossaryEntry::keep}};
  }
};

// An entry without a term says nothing and is dropped; one without a
// rendering is kept.
inline bool wire_accepts(const GlossaryEntry& entry) { return !entry.src.empty(); }

}  // namespace captions
