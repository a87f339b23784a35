/*
 * Words the errors for enumerations of the wrong shape, through two tables of callbacks that the
 * record toolkit is given. Each callback builds its text from what it is passed and returns it as
 * the reader's error, so the tables decide wording only.
 */
#include "apps/chat/json_fields.hpp"

#include <fmt/format.h>

namespace chat {

const vesk::json::EnumTexts kUnitEnumTexts{
    .empty_object =
        [](JsonReader& r, std::string_view expecting) {
          return r.error(fmt::format("invalid length 0, expected {}", expecting));
        },
    .second_member =
        [](JsonReader& r, std::string_view expecting, std::string_view key) {
          return r.error(fmt::format("a second member `{}`, expected {} with one member", key, expecting));
        },
};

// Here the empty-object text adds "with one member" itself, while the second-member text leaves
// out what was expected and asks for the object to close.
const vesk::json::EnumTexts kTaggedTexts{
    .unit_of_carrying =
        [](JsonReader& r, std::string_view, std::string_view name, vesk::json::Carries) {
          return r.error(fmt::format("invalid type: unit variant `{}`, expected the variant's fields", name));
        },
    .empty_object =
        [](JsonReader& r, std::string_view expecting) {
          return r.error(fmt::format("invalid length 0, expected {} with one member", expecting));
        },
    .second_member =
        [](JsonReader& r, std::string_view, std::string_view key) {
          return r.error(fmt::format("a second member `{}`, expected the object to close", key));
        },
};

}  // namespace chat
