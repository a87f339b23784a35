#include "apps/word-processor/operation.hpp"

#include "runtime/base/json.hpp"

namespace word_processor {

namespace {

using Op = WordProcessorOperation;

constexpr std::string_view kNames[] = {
    "Open",        "Save",          "SaveAs",           "Find",         "ZoomIn",
    "ZoomOut",     "ZoomReset",     "ToggleSpellcheck", "ToggleMarkup", "ToggleStyles",
    "ToggleRuler", "ToggleOutline", "ToggleHistory",    "NavigateTo",   "ShowRevision",
};
static_assert(std::size(kNames) == std::variant_size_v<Op::Variant>);

void write_path(std::string& out, const std::optional<std::string>& path) {
  out += "{\"path\":";
  if (path) vesk::json::append_string(out, *path);
  else out += "null";
  out += '}';
}

}  // namespace

std::string_view WordProcessorOperation::name() const { return kNames[v.index()]; }

void WordProcessorOperation::write_json(std::string& out) const {
  std::string_view n = name();
  auto open_tag = [&] {
    out += '{';
    vesk::json::append_string(out, n);
    out += ':';
  };
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Open> || std::is_same_v<T, Save> || std::is_same_v<T, SaveAs>) {
          open_tag();
          write_path(out, op.path);
          out += '}';
        } else if constexpr (std::is_same_v<T, NavigateTo>) {
          open_tag();
          out += "{\"block\":";
          vesk::json::append_string(out, op.block);
          out += ",\"start\":";
          vesk::json::append_u64(out, op.start);
          out += ",\"end\":";
          vesk::json::append_u64(out, op.end);
          out += "}}";
        } else if constexpr (std::is_same_v<T, ShowRevision>) {
          open_tag();
          out += "{\"index\":";
          vesk::json::append_u64(out, op.index);
          out += "}}";
        } else {
          vesk::json::append_string(out, n);
        }
      },
      v);
}

std::string WordProcessorOperation::to_json() const {
  std::string out;
  out.reserve(128);
  write_json(out);
  return out;
}

}  // namespace word_processor
