/*
 * Runs one POST on a fresh libcurl handle and turns the outcome into a Response or an Error. post
 * moves the headers into a curl list, sets the limits and performs the transfer, during which
 * libcurl hands body bytes to on_data and asks on_progress whether to go on. Either can stop the
 * transfer by its return value, and post then tells the reasons apart by the curl code and the
 * sink's overflow flag. An unsuccessful HTTP status is still a Response, so callers must look at
 * status.
 */
#include "runtime/model/http.hpp"

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "runtime/model/key.hpp"

namespace vesk_model_gateway::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  size_t cap;
  bool overflow = false;
};

// A body of exactly cap bytes fits: with a cap of 10 and 8 bytes held, 2 more are taken, while a
// piece of 3 is refused whole.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body->size() + n > sink->cap) {
    sink->overflow = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body->append(data, n);
  return n;
}

// Also polled while nothing arrives, so a deadline on a faster-running clock
// (tests, VESK_TIME_SCALE) ends the transfer too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto deadline = *static_cast<const vesk::Instant*>(user);
  // Non-zero makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which failure_of maps to Timeout.
  return vesk::clock().now() >= deadline ? 1 : 0;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct ListFree {
  void operator()(curl_slist* l) const {
    // The list holds copies of the headers, the key's among them, so their bytes are overwritten
    // before the nodes are freed.
    for (curl_slist* p = l; p; p = p->next)
      if (p->data) explicit_bzero(p->data, strlen(p->data));
    curl_slist_free_all(l);
  }
};

long clamp_ms(uint64_t ms, uint64_t hi) { return static_cast<long>(std::clamp<uint64_t>(ms, 1, hi)); }

Failure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK: return Failure::Timeout;
    case CURLE_FILESIZE_EXCEEDED: return Failure::TooLarge;
    case CURLE_COULDNT_CONNECT: return Failure::Connect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::Resolve;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return Failure::Tls;
    default: return Failure::Other;
  }
}

}  // namespace

vesk::Result<Response, Error> post(Request& request, vesk::Instant deadline) {
  global_init();
  std::unique_ptr<curl_slist, ListFree> headers;
  for (auto& h : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    wipe(h);
    if (!next) return Error{Failure::Other, CURLE_OUT_OF_MEMORY};
    (void)headers.release();
    // Appending to a non-empty list returns the same head, so without the release above, reset
    // would free the very list it is given.
    headers.reset(next);
  }
  // The Request is spent from here on: another post needs its headers built again.
  request.headers.clear();

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return Error{Failure::Other, CURLE_FAILED_INIT};
  CURL* c = easy.get();

  uint64_t left_ms = vesk::whole_millis(vesk::remaining(deadline, vesk::clock().now()));
  Response response;
  Sink sink{&response.body, request.max_response_bytes};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, clamp_ms(left_ms, UINT32_MAX));
  // With 25,000 ms left, the whole transfer may take all of them but connecting only 10,000; with
  // 400 left, both limits are 400.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(left_ms, 10'000));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &deadline);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Turns down a declared length over the cap early; on_data covers bodies that declare none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
  if (request.loopback) curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vesk-agent");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so the body must stay unchanged until the transfer
  // ends.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // Checked first, since the write error caused by on_data would otherwise come out as
    // Failure::Other.
    if (sink.overflow) return Error{Failure::TooLarge, code};
    return Error{failure_of(code), code};
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  curl_off_t retry = 0;
  if (curl_easy_getinfo(c, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0)
    response.retry_after_seconds = static_cast<uint64_t>(retry);
  return response;
}

}  // namespace vesk_model_gateway::http
