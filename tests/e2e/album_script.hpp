#pragma once
// A vesk-room script with one action host in the room: the photo library's
// "create-album" (no parameters, immediate, low risk) in a one-page catalogue
// from provider 7, answered as the test says.

#include "tests/e2e/harness.hpp"

namespace vesk_e2e {

// `answer` is the host's answer to the request; `outcomes`, when given, the
// outcome events that follow it.
inline Json album_script(Json answer, Json outcomes = nullptr) {
  Json opening = {{"resource_id", "photos.library"},
                  {"action_id", "create-album"},
                  {"resource_kind", "photos.library"},
                  {"resource_label", "Photo library"},
                  {"action_label", "Create album"},
                  {"contract",
                   {{"permission", "Write"},
                    {"risk", "Low"},
                    {"confirmation", "None"},
                    {"retry", "AtMostOnce"},
                    {"reversible", false},
                    {"execution", "Immediate"},
                    {"result", "None"}}},
                  {"params", Json::array()}};
  Json catalogue =
      Json::array({{{"Page",
                     {{"revision", "r1"},
                      {"entries", Json::array({{{"provider", "7"}, {"application", "photos"}, {"opening", opening}}})},
                      {"providers", Json::array({"host-7"})},
                      {"cursor", ""}}}}});
  Json host = {{"provider", "7"}, {"resource_id", "photos.library"}, {"action_id", "create-album"}, {"answer", answer}};
  if (!outcomes.is_null()) host["outcomes"] = outcomes;
  return Json{{"catalogue", catalogue}, {"actions", Json::array({host})}};
}

}  // namespace vesk_e2e
