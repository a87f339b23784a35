#pragma once
// What the session knows of a chat's users, channels and categories when it
// asks for the catalogue (catalogue.hpp), on their own so that the action
// encoders (args.hpp) that take them do not reach up to the catalogue.

#include <string>

#include "apps/chat/field_types.hpp"

namespace chat {

struct UserSummary {
  std::string id;
  std::string name;
  bool agent = false;
  bool operator==(const UserSummary&) const = default;
};

struct ChannelSummary {
  std::string id;
  std::string name;
  ChannelKind kind = ChannelKind::Text;
  bool archived = false;
  bool operator==(const ChannelSummary&) const = default;
};

struct CategorySummary {
  std::string id;
  std::string name;
  bool collapsed = false;
  bool operator==(const CategorySummary&) const = default;
};

}  // namespace chat
