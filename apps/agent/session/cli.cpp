/*
 * Turns the command line into either a filled Cli or a text to print with an exit status. One
 * table describes the options for both help texts and for the check on missing values, while
 * parse_cli registers the same flags with CLI11 separately, so a new option has to be added in
 * both places. CLI11 splits the arguments and collects most values as plain text; parse_cli then
 * checks and converts them itself, which keeps the error messages in one form. The first mistake
 * found ends the parse.
 */
#include "apps/agent/session/cli.hpp"

#include <charconv>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "runtime/base/text.hpp"

namespace vesk_agent {

namespace {

constexpr const char* kAbout =
    "A participant without a window: joins a word-processor document through the session's "
    "collaboration broker and carries out instructions written to it (\"Vadade: turn the bullets "
    "into a table\")";

constexpr const char* kUsage = "Usage: vesk-agent [OPTIONS] --workspace <WORKSPACE>";

// A null value_name does more than shape the help: missing_value skips such rows, because a flag
// has no value that could be missing.
struct OptionHelp {
  const char* flag;
  const char* value_name;  // nullptr for a flag
  const char* default_text;
  const char* help;
  const char* long_help;  // nullptr: the same as help
};

constexpr const char* kModelTimeoutHelp =
    "How long a model may take to choose before the keyword vocabulary decides instead. Short on "
    "purpose: an instruction must never wait on the network";

// Rows are printed in this order. The default texts are for display only: nothing here parses
// them, and an option left out keeps the value Cli starts with, so a changed default must be
// changed in both places.
const OptionHelp kOptions[] = {
    {"--workspace", "WORKSPACE", nullptr,
     "The room (workspace) the document lives in — the `VESK_WORKSPACE_ID` the app was launched with", nullptr},
    {"--record", "RECORD", nullptr,
     "The record the app announced for the document, e.g. `file:/var/workspace/Demo/brief.docx`. "
     "Omit for an untitled document",
     nullptr},
    {"--app", "APP", kDefaultApp, "The app whose document this is (its manifest package id)", nullptr},
    {"--name", "NAME", kDefaultName,
     "The agent's name: its caret pill, its history author, and the word an instruction starts with", nullptr},
    {"--endpoint", "ENDPOINT", nullptr,
     "Explicit typed Cap'n Proto broker socket for headless diagnostics. Normal launched sessions "
     "inherit `VESK_SVC_COLLAB_FD` instead",
     nullptr},
    {"--pace-ms", "PACE_MS", "250", "Pause between edits, in milliseconds, so the caret can be watched", nullptr},
    {"--once", nullptr, nullptr, "Exit after the first instruction has been carried out", nullptr},
    {"--task-runs", nullptr, nullptr,
     "Receive broker-minted Task Center leases instead of watching a document. This mode uses only "
     "the agent's admitted, permission- filtered action catalogue and cannot infer work from room "
     "traffic",
     nullptr},
    {"--no-model", nullptr, nullptr,
     "Decide by keyword only, without asking a model. The run is then reproducible and needs no "
     "network — and says so in its log",
     nullptr},
    {"--model-timeout-ms", "MODEL_TIMEOUT_MS", "9000", kModelTimeoutHelp,
     "How long a model may take to choose before the keyword vocabulary decides instead. Short on "
     "purpose: an instruction must never wait on the network.\n\nBounds the retries too: a request "
     "an overloaded service turns away is made again with a short backoff, carved out of this "
     "deadline rather than added to it, so shortening this also shortens how long the agent will "
     "wait out a busy service."},
    {"--await-document-ms", "AWAIT_DOCUMENT_MS", "60000",
     "How long to wait for the room to answer with the document before giving up and naming the "
     "address nobody answered on. `0` waits forever, which is right when the document may not be "
     "open yet and wrong in a script",
     nullptr},
    {"--settle-ms", "SETTLE_MS", "0",
     "How long a paragraph must stop changing before it is read as a finished request, in "
     "milliseconds. `0` acts on first sight, right for a page seeded before the agent joins",
     nullptr},
};

// For example "--pace-ms" gives "      --pace-ms <PACE_MS>", and "--once" gives just the indented
// flag.
std::string option_head(const OptionHelp& o) {
  return o.value_name ? fmt::format("      {} <{}>", o.flag, o.value_name) : fmt::format("      {}", o.flag);
}

std::string help_text(bool long_form) {
  std::string out = fmt::format("{}\n\n{}\n\nOptions:\n", kAbout, kUsage);
  auto indent = [](std::string_view text) {
    std::string s = "          ";
    for (char c : text) {
      s += c;
      if (c == '\n') s += "          ";
    }
    // Blank lines carry no trailing indentation.
    std::string cleaned;
    // Works on the text after indentation: in "a\n\nb" the empty line has become ten spaces, and
    // these are popped when its newline arrives. Spaces at the end of a text line go the same way.
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\n') {
        while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
      }
      cleaned += s[i];
    }
    return cleaned;
  };
  for (const auto& o : kOptions) {
    std::string help = long_form && o.long_help ? o.long_help : o.help;
    // The short form adds " [default: 250]" to the same line; the long form makes it a paragraph
    // of its own.
    if (o.default_text) help += (long_form ? "\n\n[default: " : " [default: ") + std::string(o.default_text) + "]";
    out += option_head(o) + "\n" + indent(help) + "\n";
    if (long_form) out += "\n";
  }
  std::string help_line = long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
  // The help options are not in the table, so their entry is written by hand here.
  out += "  -h, --help\n" + indent(help_line) + "\n";
  return out;
}

// Decimal unsigned 64-bit integers, as the standard integer parser reads them.
std::optional<uint64_t> parse_u64(std::string_view text) {
  // One plus sign is allowed: "+5" is 5, while "+" is then empty and "++5" fails at the second
  // sign. The digit check also turns away "-1" and " 5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Only digits are left by now, so this catches numbers too large for 64 bits, such as
  // 18446744073709551616.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// The value an option is given as the next argument must not be one of the
// command's own options: "--name --once" is a missing name, not an agent
// called "--once" that never exits. "--name=--once" still gives that name.
std::optional<std::string> missing_value(const std::vector<std::string>& args) {
  auto own_option = [](std::string_view arg) {
    if (arg == "-h" || arg == "--help") return true;
    for (const auto& o : kOptions) {
      std::string_view flag = o.flag;
      // Matches "--name" and "--name=x" but not "--names". The size test must come before the
      // index, which would otherwise read past the end of a bare flag.
      if (arg == flag || (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=')) return true;
    }
    return false;
  };
  // Stops before the last argument, which has no successor to look at; an option standing there
  // without its value is left to CLI11.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    for (const auto& o : kOptions) {
      if (!o.value_name || args[i] != o.flag || !own_option(args[i + 1])) continue;
      return fmt::format("a value is required for '{} <{}>' but none was supplied", o.flag, o.value_name);
    }
  }
  return std::nullopt;
}

// Leaves the Cli unset, so the caller has only the error text and status 2 to act on.
CliParse usage_error(std::string message) {
  CliParse r;
  r.exit_status = 2;
  r.err = fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, kUsage);
  return r;
}

}  // namespace

std::string short_help() { return help_text(false); }
std::string long_help() { return help_text(true); }

CliParse parse_cli(const std::vector<std::string>& args) {
  CLI::App app{kAbout, "vesk-agent"};
  app.set_help_flag();  // our own, below: -h and --help print different texts
  bool want_short = false, want_long = false;
  app.add_flag("-h", want_short);
  app.add_flag("--help", want_long);

  // Numbers are collected as text so that parse_u64 decides what counts as one. The app and name
  // start at their defaults, which CLI11 overwrites only when the option is given.
  std::string workspace, record, endpoint, pace, model_timeout, await_document, settle;
  std::string appid = kDefaultApp, name = kDefaultName;
  Cli cli;
  app.add_option("--workspace", workspace);
  app.add_option("--record", record);
  app.add_option("--app", appid);
  app.add_option("--name", name);
  app.add_option("--endpoint", endpoint);
  app.add_option("--pace-ms", pace);
  app.add_flag("--once", cli.once);
  app.add_flag("--task-runs", cli.task_runs);
  app.add_flag("--no-model", cli.no_model);
  app.add_option("--model-timeout-ms", model_timeout);
  app.add_option("--await-document-ms", await_document);
  app.add_option("--settle-ms", settle);
  // A repeated option or flag is an error instead of one value quietly winning. This has to follow
  // the registrations, as it reaches only options that already exist.
  for (auto* opt : app.get_options()) opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app.allow_extras(false);

  // Flags take no value, not even through "--flag=value".
  for (const auto& a : args) {
    // CLI11 itself would accept "--once=false", so this is caught before it parses. "--once=yes"
    // is reported with the value 'yes'.
    for (const char* flag : {"--once", "--task-runs", "--no-model"}) {
      std::string prefix = std::string(flag) + "=";
      if (a.rfind(prefix, 0) == 0)
        return usage_error(
            fmt::format("unexpected value '{}' for '{}' found; no more were expected", a.substr(prefix.size()), flag));
    }
  }
  // A help request wins over other mistakes on the same line.
  auto help_or = [&](std::string message) {
    for (const auto& a : args) {
      if (a == "--help") return CliParse{std::nullopt, 0, long_help(), ""};
      if (a == "-h") return CliParse{std::nullopt, 0, short_help(), ""};
    }
    return usage_error(std::move(message));
  };
  if (auto missing = missing_value(args)) return help_or(std::move(*missing));
  // This overload of parse takes its arguments last first, so they are handed over in reverse.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return help_or(e.what());
  }
  // Help returns before the check for --workspace, which is why that option is not marked as
  // required in CLI11: "--help" alone has to work. With both forms given, the long one wins.
  if (want_long) return CliParse{std::nullopt, 0, long_help(), ""};
  if (want_short) return CliParse{std::nullopt, 0, short_help(), ""};

  // Counts occurrences instead of testing for empty text, so an option given an empty value is
  // told apart from one left out.
  auto given = [&](const char* flag) { return app.count(flag) > 0; };
  if (!given("--workspace"))
    return usage_error("the following required arguments were not provided:\n  --workspace <WORKSPACE>");
  auto uuid = vesk::Uuid::parse(workspace);
  if (!uuid) return usage_error(fmt::format("invalid value '{}' for '--workspace <WORKSPACE>': not a UUID", workspace));
  cli.workspace = *uuid;
  // Names and records travel in the broker's frames, whose texts must be
  // UTF-8: anything else is the command line's mistake, not the broker's.
  struct Text {
    const char* flag;
    const char* value_name;
    const std::string& value;
  };
  for (const Text& t :
       {Text{"--record", "RECORD", record}, Text{"--app", "APP", appid}, Text{"--name", "NAME", name}}) {
    if (vesk::text::is_valid_utf8(t.value)) continue;
    std::string shown;
    // There is no increment because next_char moves i on. The value is rebuilt character by
    // character, since the raw bytes are not valid UTF-8 and the message quotes them.
    for (size_t i = 0; i < t.value.size();) vesk::text::append_char(shown, vesk::text::next_char(t.value, i));
    return usage_error(fmt::format("invalid value '{}' for '{} <{}>': not valid UTF-8",
                                   vesk::text::escape_controls(shown), t.flag, t.value_name));
  }
  if (given("--record")) cli.record = record;
  if (given("--endpoint")) {
    if (endpoint.empty()) return usage_error("invalid value '' for '--endpoint <ENDPOINT>': a path must not be empty");
    cli.endpoint = endpoint;
  }
  cli.app = appid;
  // An empty name would make every paragraph starting with ":" an instruction
  // and give the agent an empty actor id.
  if (vesk::text::trim(name).empty())
    return usage_error(fmt::format("invalid value '{}' for '--name <NAME>': the name must not be blank", name));
  // Trimming served only the check for a blank name; the name is kept with any spaces around it.
  cli.name = name;

  struct Number {
    const char* flag;
    const char* value_name;
    const std::string& text;
    // Refers straight to a field of cli, so the loop below fills cli through the table, even
    // though the rows are const.
    uint64_t& out;
  };
  const Number numbers[] = {
      {"--pace-ms", "PACE_MS", pace, cli.pace_ms},
      {"--model-timeout-ms", "MODEL_TIMEOUT_MS", model_timeout, cli.model_timeout_ms},
      {"--await-document-ms", "AWAIT_DOCUMENT_MS", await_document, cli.await_document_ms},
      {"--settle-ms", "SETTLE_MS", settle, cli.settle_ms},
  };
  for (const auto& n : numbers) {
    // An absent option is skipped and keeps its initial value in Cli, while one given as empty
    // text goes on to parse_u64 and is rejected.
    if (!given(n.flag)) continue;
    auto v = parse_u64(n.text);
    if (!v)
      return usage_error(fmt::format("invalid value '{}' for '{} <{}>': not an unsigned decimal integer", n.text,
                                     n.flag, n.value_name));
    n.out = *v;
  }
  // cli is moved out only here, after the last write through the references in the table.
  return CliParse{std::move(cli), 0, "", ""};
}

}  // namespace vesk_agent
