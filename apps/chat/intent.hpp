#pragma once
// ChatOperation: requests the chat application carries out itself rather than
// as an edit of the shared document (showing a workspace, a channel, a
// category, a person or a message; importing a file into a channel). This
// program only writes them, as "chat.operation" payloads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/base/tagged_variant.hpp"

namespace chat {

namespace operation_variants {
struct OpenWorkspace {
  std::string workspace;
  bool operator==(const OpenWorkspace&) const = default;
};
struct OpenChannel {
  std::string workspace;
  std::string channel;
  bool operator==(const OpenChannel&) const = default;
};
struct OpenCategory {
  std::string workspace;
  std::string category;
  bool operator==(const OpenCategory&) const = default;
};
struct RevealMessage {
  std::string workspace;
  std::string channel;
  std::string message;
  std::optional<std::string> parent;  // the message it replies to
  bool operator==(const RevealMessage&) const = default;
};
struct OpenPerson {
  std::string user;
  bool operator==(const OpenPerson&) const = default;
};
struct ImportAttachment {
  std::string channel;
  std::string path;
  bool operator==(const ImportAttachment&) const = default;
};
}  // namespace operation_variants

using ChatOperationVariant = std::variant<operation_variants::OpenWorkspace, operation_variants::OpenChannel,
                                          operation_variants::OpenCategory, operation_variants::RevealMessage,
                                          operation_variants::OpenPerson, operation_variants::ImportAttachment>;

class ChatOperation : public vesk::TaggedVariant<ChatOperationVariant> {
 public:
  using TaggedVariant::TaggedVariant;
  using OpenWorkspace = operation_variants::OpenWorkspace;
  using OpenChannel = operation_variants::OpenChannel;
  using OpenCategory = operation_variants::OpenCategory;
  using RevealMessage = operation_variants::RevealMessage;
  using OpenPerson = operation_variants::OpenPerson;
  using ImportAttachment = operation_variants::ImportAttachment;

  std::string_view name() const;
  // {"Variant":{every field in declaration order}}, compact, an absent parent
  // as null. Never fails: bytes that are not UTF-8 are written as U+FFFD.
  std::string serialize() const;
  // `OpenChannel { workspace: "w1", channel: "c1" }`.
  std::string debug_text() const;

  bool operator==(const ChatOperation&) const = default;
};

// The 6 variant names in declaration order.
std::span<const std::string_view> chat_operation_variant_names();

}  // namespace chat
