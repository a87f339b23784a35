#pragma once
// Carrying a plan out: the pieces of plan execution that are plain functions
// of their inputs (what a word-processor step tells the room about itself, how
// a step is described, the texts the agent replies with). The steps
// themselves run as methods of Session (execute.cpp, apply.cpp, history.cpp,
// run_context.cpp, decide.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/word-processor/action.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_agent {

struct AgentOptions;

// ---- what a word-processor step reports ----

inline constexpr std::string_view kEditActionId = "word-processor.edit";
inline constexpr std::string_view kDocumentResource = "word-processor.document";
inline constexpr std::string_view kNoChangeMessage = "The operation made no change";
inline constexpr std::string_view kNoChangeCode = "no_change";
// The code of the final report of a step the document refused.
inline constexpr std::string_view kRefusedCode = "refused";

// What the step touches, by the action's variant (offsets in characters).
vesk_collab::ActivityTarget activity_target(const word_processor::WordProcessorAction& action);

// The activity record of one report of a word-processor step.
vesk_collab::ActivityRecord word_processor_descriptor(const AgentOptions& options,
                                                      const word_processor::WordProcessorAction& action,
                                                      vesk_collab::ActivityState state,
                                                      const std::optional<vesk_collab::GroupLabel>& group,
                                                      vesk_collab::InvocationId invocation, uint64_t report_number);

// ---- run history ----

// "splice text (+5 -3)", "set style heading", "insert table 3x2",
// "insert paragraph", "remove 2 block(s)", else the action's debug form.
std::string describe_step(const word_processor::WordProcessorAction& action);
// The awareness subject of one block: the path ("wp_block", block id).
vesk_collab::AwarenessSubject wp_block_ref(const std::string& block_id);
// "agent-run:{block id}".
std::string run_id_for(std::string_view block_id);

// ---- the built-in table recipe ----

// A table has 1 to 100 rows and 1 to 100 columns: the word processor refuses
// anything else, so the recipe checks before it writes anything.
inline constexpr uint64_t kMaxTableSide = 100;
// Why bullets cannot become one table: none when rows and columns fit.
std::optional<std::string> table_too_large(uint64_t rows, uint64_t cols);

// What is left, in a paragraph that now holds `now`, of the text a run read
// there: the longest start and end the two share, in characters, never
// overlapping. What lies between them (from `head` to `length - tail`) was
// written since by somebody else, and is theirs to keep.
struct ReadParts {
  uint64_t head = 0;
  uint64_t tail = 0;
  uint64_t length = 0;  // of `now`
  bool anything_else() const { return head + tail < length; }
};
ReadParts read_parts(std::string_view read, std::string_view now);

// ---- replies (each is "{agent name}: ...") ----

// A step's failure sentences that a brokered step gives too (could_not,
// kNeedsConfirmationSentence) are in brokered.hpp.
std::string reply_text(std::string_view name, std::string_view sentence);

inline constexpr std::string_view kNoLongerNamed = "that no longer names anything I can find";
inline constexpr std::string_view kNotOpenHere = "that isn't open here, so I can't act on it";
inline constexpr std::string_view kChangedNothing = "that didn't change anything";
// A view or navigation step done on the agent's own copy, which no window
// shows: "that didn't change anything - "Zoom in" only changes what a window
// shows, and I have none here, so nothing was shown".
std::string shown_nowhere(std::string_view action_label);
// The table recipe found no bullets right above the instruction: the reply
// says so, and, when there are bullets further up, where it looked and how
// far up they are.
std::string no_bullets_reply(size_t blocks_between);
inline constexpr std::string_view kNoImage = "there is no image in this document to caption.";
inline constexpr std::string_view kNoBullets = "I looked for bullets above this line and found none.";
// A step that would only act on the instruction's own paragraph, which the run removes.
inline constexpr std::string_view kNothingAbove = "there is nothing above this line for that to act on.";
// A plan without a single step: the instruction said nothing the agent can do.
inline constexpr std::string_view kNothingToDo =
    "I didn't find anything to do here. Write what you need after my name, like \"turn the bullets into a table\".";

}  // namespace vesk_agent
