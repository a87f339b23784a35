/*
 * Keeps messages per locale in a thread-local store, which add_resource fills and lookup reads. A
 * resource is first parsed into a temporary list and checked for duplicates against the store, and
 * only then merged, so each refusal leaves the store as it was. Resources may be added before or
 * after init, for the current locale or another one, because init only selects the map that lookup
 * searches.
 */
#include "runtime/ui/i18n.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vesk_ui {

namespace {

using Messages = std::map<std::string, std::string, std::less<>>;

// The transparent comparator std::less<> lets the maps be searched with a string_view without
// building a std::string.
struct Store {
  std::map<std::string, Messages, std::less<>> locales;
  std::optional<std::string> current;
  size_t resources = 0;
};

Store& store() {
  thread_local Store s;
  return s;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A language tag: a primary subtag of 2 to 8 letters, then subtags of 1 to 8
// letters or digits, each after a "-".
bool is_language_tag(std::string_view tag) {
  size_t i = 0;
  size_t start = 0;
  bool first = true;
  while (true) {
    while (i < tag.size() && tag[i] != '-') {
      if (first ? !ascii_alpha(tag[i]) : !(ascii_alpha(tag[i]) || ascii_digit(tag[i]))) return false;
      ++i;
    }
    size_t len = i - start;
    // Catches empty subtags too: "en-" passes "en", then reaches the end with length 0 and is
    // refused. An empty tag fails because the first subtag needs two letters.
    if (len > 8 || len < (first ? 2u : 1u)) return false;
    if (i == tag.size()) return true;
    first = false;
    start = ++i;
  }
}

bool is_identifier(std::string_view id) {
  if (id.empty() || !ascii_alpha(id[0])) return false;
  for (char c : id)
    if (!(ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '_')) return false;
  return true;
}

// The messages of one resource, or the first line that is not of the subset.
vesk::Result<std::vector<std::pair<std::string, std::string>>> parse_resource(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a newline. Then end is the text size, pos becomes one more than that,
    // and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Counted before blank and comment lines are skipped, so an error names the line as an editor
    // shows it, starting at 1.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](std::string_view why) {
      return vesk::Error(fmt::format("message resource line {}: {}", line_no, why));
    };

    // This test has to come first: it also catches the empty line, for which the line[0] reads
    // below would be out of range.
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;  // blank
    if (line[0] == '#') continue;                                         // comment
    if (line[0] == ' ') return fail("indented lines (attributes, multi-line values) are not supported");
    if (line[0] == '-') return fail("terms are not supported");
    // Splits at the first "=", so a value may itself contain the sign: "a = b=c" gives key "a" and
    // value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected `key = value`");
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (!is_identifier(key)) return fail("a key is a letter followed by letters, digits, `-` and `_`");
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.empty()) return fail("a message needs a value");
    if (value.find_first_of("{}") != std::string_view::npos)
      return fail("placeables are not supported; a value is plain text");
    for (const auto& [k, v] : out)
      if (k == key) return fail(fmt::format("`{}` is given twice", key));
    out.emplace_back(std::string(key), std::string(value));
  }
  return out;
}

}  // namespace

vesk::Status I18nManager::init(std::string_view locale) {
  if (!is_language_tag(locale)) return vesk::Error("the locale is not a language tag such as en-US");
  Store& s = store();
  s.locales.try_emplace(std::string(locale));
  s.current = std::string(locale);
  return {};
}

vesk::Status I18nManager::add_resource(std::string_view locale, std::string text) {
  if (!is_language_tag(locale)) return vesk::Error("the locale is not a language tag such as en-US");
  // Parsing comes before the store is touched, so a bad resource does not even create an empty
  // entry for its locale.
  auto parsed = parse_resource(text);
  if (!parsed) return std::move(parsed).error();
  Store& s = store();
  auto it = s.locales.find(locale);
  if (it != s.locales.end()) {
    // All keys are checked before one is inserted. Checking inside the insertion loop could leave
    // half a resource behind when a later key collides.
    for (const auto& [key, value] : *parsed)
      if (it->second.count(key))
        return vesk::Error(fmt::format("message `{}` is already registered for {}", key, locale));
  } else {
    it = s.locales.emplace(std::string(locale), Messages{}).first;
  }
  for (auto& [key, value] : *parsed) it->second.emplace(std::move(key), std::move(value));
  // Counts accepted resources, not messages, so a resource holding only comments adds one as well.
  ++s.resources;
  return {};
}

std::string I18nManager::lookup(std::string_view key) {
  const Store& s = store();
  if (s.current) {
    auto loc = s.locales.find(*s.current);
    if (loc != s.locales.end()) {
      // Only the current locale is searched. A key registered for another locale alone is returned
      // unchanged.
      auto it = loc->second.find(key);
      if (it != loc->second.end()) return it->second;
    }
  }
  return std::string(key);
}

size_t I18nManager::resource_count() { return store().resources; }

}  // namespace vesk_ui
