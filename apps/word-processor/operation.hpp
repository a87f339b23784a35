#pragma once
// WordProcessorOperation: the commands the word-processor application itself
// carries out (files, view commands, moving the view, showing a revision).
// This program only builds and writes them, as the payload of kind
// "word-processor.operation"; the application reads and performs them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/base/json_record.hpp"
#include "runtime/base/tagged_variant.hpp"

namespace word_processor {

inline constexpr std::string_view kOperationPayloadKind = "word-processor.operation";

// The operations, beside the class that holds one of them.
namespace operation_variants {

struct Open {
  std::optional<std::string> path;  // none: the application asks with its file picker
  bool operator==(const Open&) const = default;
};
struct Save {
  std::optional<std::string> path;
  bool operator==(const Save&) const = default;
};
struct SaveAs {
  std::optional<std::string> path;
  bool operator==(const SaveAs&) const = default;
};
VESK_JSON_UNIT_STRUCT(Find)
VESK_JSON_UNIT_STRUCT(ZoomIn)
VESK_JSON_UNIT_STRUCT(ZoomOut)
VESK_JSON_UNIT_STRUCT(ZoomReset)
VESK_JSON_UNIT_STRUCT(ToggleSpellcheck)
VESK_JSON_UNIT_STRUCT(ToggleMarkup)
VESK_JSON_UNIT_STRUCT(ToggleStyles)
VESK_JSON_UNIT_STRUCT(ToggleRuler)
VESK_JSON_UNIT_STRUCT(ToggleOutline)
VESK_JSON_UNIT_STRUCT(ToggleHistory)
// The view moves to characters start..end (end excluded) of the block; not checked.
struct NavigateTo {
  std::string block;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const NavigateTo&) const = default;
};
// The revision at this position (from 0) of the change history.
struct ShowRevision {
  uint64_t index = 0;
  bool operator==(const ShowRevision&) const = default;
};

}  // namespace operation_variants

using WordProcessorOperationVariant =
    std::variant<operation_variants::Open, operation_variants::Save, operation_variants::SaveAs,
                 operation_variants::Find, operation_variants::ZoomIn, operation_variants::ZoomOut,
                 operation_variants::ZoomReset, operation_variants::ToggleSpellcheck, operation_variants::ToggleMarkup,
                 operation_variants::ToggleStyles, operation_variants::ToggleRuler, operation_variants::ToggleOutline,
                 operation_variants::ToggleHistory, operation_variants::NavigateTo, operation_variants::ShowRevision>;

class WordProcessorOperation : public vesk::TaggedVariant<WordProcessorOperationVariant> {
 public:
  using TaggedVariant::TaggedVariant;
  using Open = operation_variants::Open;
  using Save = operation_variants::Save;
  using SaveAs = operation_variants::SaveAs;
  using Find = operation_variants::Find;
  using ZoomIn = operation_variants::ZoomIn;
  using ZoomOut = operation_variants::ZoomOut;
  using ZoomReset = operation_variants::ZoomReset;
  using ToggleSpellcheck = operation_variants::ToggleSpellcheck;
  using ToggleMarkup = operation_variants::ToggleMarkup;
  using ToggleStyles = operation_variants::ToggleStyles;
  using ToggleRuler = operation_variants::ToggleRuler;
  using ToggleOutline = operation_variants::ToggleOutline;
  using ToggleHistory = operation_variants::ToggleHistory;
  using NavigateTo = operation_variants::NavigateTo;
  using ShowRevision = operation_variants::ShowRevision;

  std::string_view name() const;
  // A unit variant is its name as a JSON string ("ZoomReset"); the others are
  // {"Name":{fields in order}} with an absent path as null. Never fails, and
  // the same operation always gives the same bytes.
  std::string to_json() const;
  void write_json(std::string& out) const;

  bool operator==(const WordProcessorOperation&) const = default;
};

}  // namespace word_processor
