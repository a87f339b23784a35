#pragma once
// Who may do what: a participant's principals and the capability grants they
// hold, and the check made before every action.
//
// A grant names its holder (a principal id), the application it was given for
// (a package id such as "zz.vesk.word-processor", or a short name), the lowest
// and highest permission level it allows, and its scope: its own application
// only, or every application of the room. The check allows a subject at a
// level when some grant held by one of the context's principals covers the
// subject's application and the level lies within the grant's bounds (and the
// grant has not expired and, when it lists actions, lists the subject's).
//
// Levels: None 0, Read 0, Comment 1, Write 2, Invite 3, Admin 4
// (vesk_actions::permission_level). The agent's grant (levels 0 to 2, every
// application of the room) lets it read, comment and write everywhere in the
// room it was invited into, and never invite or administer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_ui {

struct Principal {
  std::string id;  // the agent's name, a user id, ...
  std::optional<std::string> label;
  std::optional<std::string> public_key;  // hex
};

struct Capabilities {
  std::vector<Principal> principals;
};

enum class GrantScope : uint8_t {
  OwnApplication,  // the grant's application only
  Room,            // every application of the room
};

struct CapabilityGrant {
  std::string holder;       // a principal id
  std::string application;  // package id or short name
  std::string reason;       // why it was given ("invited")
  uint8_t min_level = 0;    // lowest level allowed
  uint8_t max_level = 0;    // highest level allowed
  GrantScope scope = GrantScope::OwnApplication;
  std::optional<int64_t> expires_at_millis;         // wall clock; none: never
  std::optional<std::vector<std::string>> actions;  // when present, only these action ids
};

// What is asked about: an application (opening it), or one action of an
// application (the application part of the resource id and the action id).
struct PermissionSubject {
  std::string application;
  std::optional<std::string> action;

  static PermissionSubject app(std::string name) { return {std::move(name), std::nullopt}; }
  static PermissionSubject of_action(std::string application, std::string action_id) {
    return {std::move(application), std::move(action_id)};
  }
};

// Whether a grant given for `grant_application` covers `subject_application`
// within its own application: the same text, or a package id whose last
// dot-separated part is the subject ("zz.vesk.photos" covers "photos").
bool application_covers(std::string_view grant_application, std::string_view subject_application);

class PermissionContext {
 public:
  PermissionContext() = default;  // allows nothing
  // Principals with an empty id are dropped, and so are grants with an empty
  // holder or a lowest level above the highest: they could never allow anything.
  static PermissionContext from_capabilities(Capabilities capabilities, std::vector<CapabilityGrant> grants);

  bool check(const PermissionSubject& subject, uint8_t level) const;

  const std::vector<Principal>& principals() const { return principals_; }
  const std::vector<CapabilityGrant>& grants() const { return grants_; }

 private:
  std::vector<Principal> principals_;
  std::vector<CapabilityGrant> grants_;
};

}  // namespace vesk_ui
