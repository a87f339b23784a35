// The JSON form of WordProcessorOperation: only ever written, as the payload
// the word-processor application reads and carries out.

#include "apps/word-processor/operation.hpp"

#include "runtime/base/json_record.hpp"

namespace word_processor {

using Op = WordProcessorOperation;

namespace operation_variants {

#define WP_OPERATION(V, ...) VESK_JSON_FIELDS(Op::V, #V, #V, ::vesk::json::RecordTexts{}, __VA_ARGS__)

WP_OPERATION(Open, VESK_WRITTEN_FIELD(Op::Open, path))
WP_OPERATION(Save, VESK_WRITTEN_FIELD(Op::Save, path))
WP_OPERATION(SaveAs, VESK_WRITTEN_FIELD(Op::SaveAs, path))
WP_OPERATION(NavigateTo, VESK_WRITTEN_FIELD(Op::NavigateTo, block), VESK_WRITTEN_FIELD(Op::NavigateTo, start),
             VESK_WRITTEN_FIELD(Op::NavigateTo, end))
WP_OPERATION(ShowRevision, VESK_WRITTEN_FIELD(Op::ShowRevision, index))

#undef WP_OPERATION

}  // namespace operation_variants

std::string_view WordProcessorOperation::name() const { return vesk::json::variant_names<Variant>[v.index()]; }

void WordProcessorOperation::write_json(std::string& out) const { vesk::json::write_tagged_variant(out, v); }

std::string WordProcessorOperation::to_json() const { return vesk::json::tagged_variant_json(v); }

}  // namespace word_processor
