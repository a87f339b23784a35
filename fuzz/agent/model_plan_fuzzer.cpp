// The model's `plan` call input, as text: parsed as JSON and read as a plan
// against a fixed set of listed operation ids. Anything gives a plan or the
// text of a failed check; a plan holds only what the checks let through.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/agent/planning/plan_format.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vesk_agent::ListedOperationIds listed = [] {
    vesk_agent::ListedOperationIds ids = vesk_agent::new_listed_ids();
    for (std::string_view id : {"word-processor.document#insert-table", "word-processor.document#align-center",
                                "word-processor.selection:b1:0:b1:4#replace", "chat.conversation#send", "a#b"})
      ids.emplace(id);
    return ids;
  }();
  static const vesk::json::Value tool = vesk_agent::plan_tool_definition(listed, vesk_agent::kPlanStepLimit);
  (void)tool;

  auto input = vesk::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!input) return 0;
  // What the reader took in writes out as text it reads back the same.
  auto again = vesk::json::parse(vesk::json::write(*input));
  if (!again || *again != *input) std::abort();

  auto plan = vesk_agent::parse_plan(*input, listed, vesk_agent::kPlanStepLimit);
  if (!plan) {
    if (plan.error().empty()) std::abort();
    return 0;
  }
  if (plan->operations.empty() || plan->operations.size() > vesk_agent::kPlanStepLimit) std::abort();
  if (plan->arguments.size() != plan->operations.size()) std::abort();
  for (size_t k = 0; k < plan->operations.size(); ++k) {
    if (!listed.contains(plan->operations[k])) std::abort();
    if (!plan->arguments[k].is_object()) std::abort();
  }
  if (vesk::text::char_count(plan->why) > 200) std::abort();
  if (plan->then && (plan->then->empty() || vesk::text::char_count(*plan->then) > 240)) std::abort();
  return 0;
}
