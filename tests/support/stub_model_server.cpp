/*
 * Builds scripted replies and serves them over loopback HTTP from one background thread. start
 * binds the socket and launches run, which accepts a connection and hands it to serve; serve
 * parses the request, records it, takes the front reply, calls the hook, waits out a delay and
 * writes what render makes of the reply. The test's threads and the server thread share the reply
 * queue, the received list, the hook and the served counter, and mu_ guards all four. stop wakes
 * the thread through a pipe and joins it, which must be over before the descriptors are closed.
 */
#include "tests/support/stub_model_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "runtime/base/text.hpp"

namespace vesk_test {

using vesk::Error;
using vesk::Result;

namespace {

constexpr size_t kMaxHead = 64 * 1024;
// 16 MiB, compared with the declared Content-Length before the rest of the body is read.
constexpr size_t kMaxBody = 16 << 20;

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 529: return "Overloaded";
    default: return "Status";
  }
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a client that
// has gone into an error return; otherwise SIGPIPE would by default end the whole test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

Value error_body(std::string_view type) { return Value{{"error", Value{{"type", type}}}}; }

// Reasons without a counterpart here, "end_turn" and "refusal" among them, become "stop", so on
// this wire a refusal shows only in the message's refusal member.
std::string chat_finish(const std::string& stop_reason) {
  if (stop_reason == "tool_use") return "tool_calls";
  if (stop_reason == "max_tokens") return "length";
  return "stop";
}

}  // namespace

// ---- replies ----

StubReply StubReply::text(std::string text) {
  StubReply r;
  r.content.push_back(Value{{"type", "text"}, {"text", std::move(text)}});
  return r;
}

StubReply StubReply::tool_calls(std::vector<StubToolCall> calls, std::string preface) {
  StubReply r;
  if (!preface.empty()) r.content.push_back(Value{{"type", "text"}, {"text", std::move(preface)}});
  for (auto& c : calls) {
    Value b{{"type", "tool_use"}};
    // With no id the key is left out rather than written empty, and render passes that absence on
    // in both wire styles.
    if (!c.id.empty()) b["id"] = c.id;
    b["name"] = c.name;
    b["input"] = std::move(c.input);
    r.content.push_back(std::move(b));
  }
  r.stop_reason = "tool_use";
  return r;
}

StubReply StubReply::plan(Value input, std::string id) {
  return tool_calls({StubToolCall{std::move(id), "plan", std::move(input)}});
}

StubReply StubReply::refused(std::string text) {
  StubReply r = StubReply::text(std::move(text));
  r.refusal = true;
  r.stop_reason = "refusal";
  return r;
}

StubReply StubReply::garbage(std::string body) { return raw(200, std::move(body)); }

StubReply StubReply::overloaded(int status, int retry_after_s) {
  // Only 429 gets the rate-limit type; other statuses, 404 or 500 for instance, carry
  // "overloaded_error" unless the reply is built with raw.
  StubReply r = raw(status, vesk::json::write(error_body(status == 429 ? "rate_limit_error" : "overloaded_error")));
  if (retry_after_s > 0) r.headers.emplace_back("Retry-After", std::to_string(retry_after_s));
  return r;
}

StubReply StubReply::raw(int status, std::string body) {
  StubReply r;
  r.kind = Kind::Raw;
  r.status = status;
  r.body = std::move(body);
  return r;
}

StubReply StubReply::redirect(std::string location) {
  StubReply r = raw(302, "{}");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

StubReply StubReply::huge(size_t bytes) {
  // A valid JSON text all the same, so only its size can be objected to.
  std::string body = "{\"content\":[],\"padding\":\"";
  // The opening is 25 bytes and the closing 2, so huge(100) appends 73 fillers. The test also
  // keeps the unsigned subtraction from wrapping; sizes of 27 or less all give a 27-byte body.
  if (bytes > body.size() + 2) body.append(bytes - body.size() - 2, 'x');
  body += "\"}";
  return raw(200, std::move(body));
}

StubReply StubReply::echo(int status) {
  StubReply r;
  r.kind = Kind::Echo;
  r.status = status;
  return r;
}

// Callable on temporaries only, as in StubReply::text("hi").delayed(50); the changed reply is
// moved out into the result.
StubReply StubReply::delayed(int ms) && {
  delay_ms = ms;
  return std::move(*this);
}

StubReply StubReply::without_length() && {
  close_delimited = true;
  return std::move(*this);
}

Result<StubReply> reply_from_json(const Value& line) {
  if (!line.is_object()) return Error("a script line is not an object");
  StubReply r;
  auto has = [&](const char* k) { return line.contains(k); };
  try {
    // The first member found in this order decides the kind, so "tool_calls" has to be tested
    // before "text": a line with both is a tool call whose text becomes the preface.
    if (has("tool_calls")) {
      std::vector<StubToolCall> calls;
      for (const auto& c : line.at("tool_calls"))
        calls.push_back(StubToolCall{c.value("id", std::string()), c.at("name").get<std::string>(),
                                     c.contains("input") ? c.at("input") : Value::object()});
      r = StubReply::tool_calls(std::move(calls), line.value("text", std::string()));
    } else if (has("plan")) {
      r = StubReply::plan(line.at("plan"), line.value("id", std::string("toolu_plan")));
    } else if (has("refusal")) {
      r = StubReply::refused(line.at("refusal").get<std::string>());
    } else if (has("text")) {
      r = StubReply::text(line.at("text").get<std::string>());
    } else if (has("garbage")) {
      r = StubReply::garbage(line.at("garbage").get<std::string>());
    } else if (has("redirect")) {
      r = StubReply::redirect(line.at("redirect").get<std::string>());
    } else if (has("huge")) {
      r = StubReply::huge(line.at("huge").get<size_t>());
    } else if (has("echo")) {
      r = StubReply::echo(line.at("echo").get<int>());
    } else if (has("status")) {
      int status = line.at("status").get<int>();
      // With a "body" the reply is sent as given and "retry_after" is not looked at; it counts
      // only for the generated error body.
      if (has("body")) {
        r = StubReply::raw(status, line.at("body").get<std::string>());
      } else {
        r = StubReply::overloaded(status, line.value("retry_after", 0));
      }
    } else {
      return Error("a script line names no reply");
    }
    r.delay_ms = line.value("delay_ms", 0);
  } catch (const std::exception&) {
    // A tool call without its "name" ends here too, since at() throws for a missing key as well as
    // get() for a wrong type.
    return Error("a script line has a member of the wrong type");
  }
  return r;
}

// ---- requests ----

std::optional<std::string> StubRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (vesk::text::eq_ignore_ascii_case(n, name)) return v;
  return std::nullopt;
}

Result<Value> StubRequest::json() const { return vesk::json::parse(body); }

Value StubRequest::to_json() const {
  Value h = Value::array();
  // Pairs in an array keep the received order and repeated header names, which an object keyed by
  // name would lose.
  for (const auto& [n, v] : headers) h.push_back(Value::array({n, v}));
  return Value{{"method", method}, {"target", target}, {"headers", std::move(h)}, {"body", body}};
}

// ---- server ----

Result<std::unique_ptr<StubModelServer>> StubModelServer::start(StubWire wire) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
  // addr for the constructor.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return Error(fmt::format("binding 127.0.0.1:0: {}", std::strerror(e)));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    return Error(fmt::format("pipe: {}", std::strerror(e)));
  }
  std::unique_ptr<StubModelServer> s(new StubModelServer(wire, fd, pipe_fds[0], pipe_fds[1], ntohs(addr.sin_port)));
  // Started only once the object is fully built, since run uses its members at once. The thread
  // holds a plain pointer, valid because the destructor joins before the members go.
  s->thread_ = std::thread([raw = s.get()] { raw->run(); });
  return s;
}

StubModelServer::StubModelServer(StubWire wire, int listen_fd, int wake_read, int wake_write, uint16_t port)
    : wire_(wire), listen_fd_(listen_fd), wake_read_(wake_read), wake_write_(wake_write), port_(port) {}

StubModelServer::~StubModelServer() {
  // Joins the thread first, so it can't poll or accept on a descriptor that is already closed, or
  // whose number has been reused.
  stop();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void StubModelServer::stop() {
  // Only the first call writes the wake byte. Later ones, such as the destructor after an explicit
  // stop, find the flag set and have at most a join left to do.
  if (stopping_.exchange(true)) {
    if (thread_.joinable()) thread_.join();
    return;
  }
  // Nothing reads this byte back, so the pipe stays readable and ends whichever poll comes next:
  // the one in run, in read_more or in a reply's delay.
  char b = 1;
  (void)!::write(wake_write_, &b, 1);
  if (thread_.joinable()) thread_.join();
}

std::string StubModelServer::url(std::string_view path) const {
  if (path.empty()) path = wire_ == StubWire::ChatCompletions ? "/v1/chat/completions" : "/v1/messages";
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void StubModelServer::push(StubReply reply) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(reply));
}

void StubModelServer::script(std::vector<StubReply> replies) {
  std::lock_guard lock(mu_);
  // Appends behind replies still queued; it doesn't replace them.
  for (auto& r : replies) replies_.push_back(std::move(r));
}

void StubModelServer::clear_replies() {
  std::lock_guard lock(mu_);
  // A reply already taken by serve, even one still waiting out its delay, is no longer in the
  // queue and is unaffected. Requests after this get the 500 reply until more are pushed.
  replies_.clear();
}

void StubModelServer::on_request(std::function<void(const StubRequest&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<StubRequest> StubModelServer::requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can walk it while the server thread goes on
  // recording.
  return received_;
}

size_t StubModelServer::request_count() const {
  std::lock_guard lock(mu_);
  return received_.size();
}

void StubModelServer::run() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake pipe is checked before the listener, so a stop wins over a connection that is
    // already waiting.
    if (n < 0 || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void StubModelServer::serve(int fd) {
  // Read the head, then the body by its Content-Length.
  std::string data;
  size_t head_end = std::string::npos;
  auto read_more = [&]() -> bool {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    while (true) {
      // The five seconds apply to each wait, not to the whole request. A timeout, a stop and a
      // failed poll all return false, and serve then drops the connection without recording
      // anything.
      int n = ::poll(fds, 2, 5000);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || (fds[1].revents & POLLIN)) return false;
      break;
    }
    char buf[16384];
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return false;
    data.append(buf, static_cast<size_t>(got));
    return true;
  };
  // Reads can run past the blank line, so data may already hold part of the body. The size is
  // tested before each further read and can overshoot the limit by up to one buffer.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead || !read_more()) return;
  }

  StubRequest req;
  // head and the views cut from it point into data, which read_more may reallocate. Whatever is
  // needed later must therefore be copied into req before the body is read.
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  // Needs two separate spaces. In "GET /x HTTP/1.1" they are at 3 and 6, so the target is the 2
  // characters from 4. Searching from the right for the second leaves further spaces inside the
  // target.
  if (sp1 == std::string_view::npos || sp2 == sp1) return;
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t content_length = 0;
  bool expect_continue = false;
  if (line_end != std::string_view::npos) {
    std::string_view rest = head.substr(line_end + 2);
    while (!rest.empty()) {
      size_t e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(trim_ascii(line.substr(0, colon)));
      std::string value(trim_ascii(line.substr(colon + 1)));
      if (vesk::text::eq_ignore_ascii_case(name, "content-length")) {
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), content_length);
        // The number must fill the whole value: "12a", "-1", an empty value or an overflow drops
        // the request. Without the header the length stays 0 and the body is empty.
        if (ec != std::errc() || p != value.data() + value.size()) return;
      }
      if (vesk::text::eq_ignore_ascii_case(name, "expect") && vesk::text::eq_ignore_ascii_case(value, "100-continue"))
        expect_continue = true;
      req.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (content_length > kMaxBody) return;
  // A client that sent this expectation may hold its body back until it sees the interim response,
  // and the body loop below would then run into its timeout.
  if (expect_continue && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
  size_t body_start = head_end + 4;
  while (data.size() - body_start < content_length)
    if (!read_more()) return;
  // Bytes beyond the declared length are ignored, as a connection carries a single request.
  req.body = data.substr(body_start, content_length);

  StubReply reply;
  std::function<void(const StubRequest&)> hook;
  {
    std::lock_guard lock(mu_);
    // Recording the request, taking its reply and counting it happen under one lock, so other
    // threads never see one without the others.
    received_.push_back(req);
    hook = hook_;
    if (replies_.empty()) {
      // A script that is too short shows up as a 500 with its own error type instead of a client
      // left hanging.
      reply = StubReply::raw(500, vesk::json::write(error_body("stub_script_exhausted")));
    } else {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
    ++served_;
  }
  // Runs on the server thread with mu_ released, so the hook may call push or requests without
  // deadlocking. It must not call stop, which joins this very thread. It finishes before any of
  // the reply is sent.
  if (hook) hook(req);

  if (reply.delay_ms > 0) {
    // Wait, but end the wait when the client hangs up or the server stops.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int n = ::poll(fds, 2, reply.delay_ms);
    // Zero means the full delay passed. Otherwise the connection closes unanswered, but the reply
    // is already off the queue, so a client that retries gets the next one.
    if (n != 0) return;
  }

  std::string body = render(reply, req);
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nConnection: close\r\n",
                                reply.status, reason_phrase(reply.status));
  // Without a length the client finds the end of the body by the shutdown below.
  if (!reply.close_delimited) out += fmt::format("Content-Length: {}\r\n", body.size());
  for (const auto& [n, v] : reply.headers) out += fmt::format("{}: {}\r\n", n, v);
  out += "\r\n";
  if (send_all(fd, out)) send_all(fd, body);
  ::shutdown(fd, SHUT_WR);
}

std::string StubModelServer::render(const StubReply& reply, const StubRequest& request) {
  if (reply.kind == StubReply::Kind::Raw) return reply.body;
  if (reply.kind == StubReply::Kind::Echo) return vesk::json::write(request.to_json());

  std::string model = "stub-model";
  // A body that isn't a JSON object with a string model falls back to the fixed name.
  if (auto v = request.json(); v && v->is_object() && v->contains("model") && (*v)["model"].is_string())
    model = (*v)["model"].get<std::string>();
  uint64_t n;
  {
    std::lock_guard lock(mu_);
    // Only this thread increments served_, so it still holds the number of the current request,
    // counting from 1. Ids and usage derive from it: the third request reports 30 input and 3
    // output tokens.
    n = served_;
  }

  // Content blocks go out unchanged here; a refusal is marked by its stop reason, not by the
  // refusal flag.
  if (wire_ == StubWire::Messages) {
    Value v{{"id", fmt::format("msg_stub_{}", n)},
            {"type", "message"},
            {"role", "assistant"},
            {"model", model},
            {"content", reply.content},
            {"stop_reason", reply.stop_reason},
            {"usage", Value{{"input_tokens", 10 * n}, {"output_tokens", n}}}};
    return vesk::json::write(v);
  }

  Value message{{"role", "assistant"}};
  std::string text;
  Value calls = Value::array();
  for (const auto& b : reply.content) {
    std::string type = b.value("type", std::string());
    if (type == "text" && !reply.refusal) {
      text += b.value("text", std::string());
    } else if (type == "tool_use") {
      Value call = Value::object();
      if (b.contains("id")) call["id"] = b["id"];
      call["type"] = "function";
      // In this style the arguments are a string holding JSON, so the input is serialized here and
      // escaped again when the whole reply is written.
      call["function"] = Value{{"name", b.value("name", std::string())},
                               {"arguments", vesk::json::write(b.contains("input") ? b["input"] : Value::object())}};
      calls.push_back(std::move(call));
    }
  }
  // Null rather than an empty string when there is no text, as with a bare tool call or a refusal,
  // whose text moves to the refusal member.
  message["content"] = text.empty() ? Value(nullptr) : Value(text);
  if (reply.refusal) {
    std::string refusal;
    for (const auto& b : reply.content) refusal += b.value("text", std::string());
    message["refusal"] = refusal;
  }
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  Value v{{"id", fmt::format("chatcmpl-stub-{}", n)},
          {"object", "chat.completion"},
          {"model", model},
          {"choices",
           Value::array({Value{
               {"index", 0}, {"message", std::move(message)}, {"finish_reason", chat_finish(reply.stop_reason)}}})},
          {"usage", Value{{"prompt_tokens", 10 * n}, {"completion_tokens", n}, {"total_tokens", 11 * n}}}};
  return vesk::json::write(v);
}

}  // namespace vesk_test
