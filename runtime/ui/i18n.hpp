#pragma once
// A small message store: applications register their user-visible words as
// message resources per locale and look texts up by key.
//
// Resources are written in the subset of the Fluent syntax that our texts use
// (docs/message-store.md): one message per line, `key = value`, with comment
// lines ("#...") and blank lines between them. A value is plain text: there
// are no placeables, variables, attributes, selectors, terms or multi-line
// values, so a lookup takes no arguments. A resource that holds anything else
// is refused whole, so a registration never half-applies.
//
// The store belongs to the calling thread: the agent's logic runs on one
// thread, and a store per thread needs no locking and never sees another
// thread's registrations.

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/base/error.hpp"

namespace vesk_ui {

class I18nManager {
 public:
  // Makes `locale` (a language tag such as "en-US") the locale lookups read.
  // Its earlier resources stay. A text that is not a language tag is refused
  // and changes nothing.
  static vesk::Status init(std::string_view locale);
  // Adds a resource's messages to `locale`. Refused whole, with the line that
  // failed, when a line is not a message of the subset or a key is given
  // twice (in the resource, or by a resource registered before).
  static vesk::Status add_resource(std::string_view locale, std::string text);
  // The value of `key` in the current locale; the key itself when the locale
  // has no such message or init has not been called.
  static std::string lookup(std::string_view key);

  // How many resources this thread's store has accepted.
  static size_t resource_count();
};

}  // namespace vesk_ui
