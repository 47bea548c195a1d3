/*
 * Performs blocking HTTP exchanges through libcurl. Each call to Do sets up a fresh easy handle,
 * and while curl_easy_perform runs, the two write callbacks fill the response that Do returns.
 * What outlasts a call is the client's share object, which carries connections, DNS results and
 * TLS sessions from one handle to the next. The library's global setup has to come before the
 * shared client is built, so SharedHTTPClient runs Init first.
 */
#include "util/http_util/http_util.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "util/strings/ascii.h"

namespace mallsvc::util::http_util {

namespace {

// Curl may deliver a body in many pieces, so each is appended. Returning any other count than the
// one received makes curl abort the transfer.
size_t WriteBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

size_t WriteHeader(char* data, size_t size, size_t n, void* out) {
  auto* headers = static_cast<Headers*>(out);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after a redirect or a 100 Continue)
    return size * n;
  }
  // Only the first colon splits, so a URL in a Location value stays whole. The blank line that
  // ends the head has no colon and is skipped.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  // The value without blanks, tabs and the line's CR LF around it.
  headers->emplace_back(std::string(line.substr(0, colon)),
                        std::string(strings::Trim(line.substr(colon + 1), " \t\r\n")));
  return size * n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// A header that is present but empty also gives "", so a caller who must tell the two apart has to
// search `headers`.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strings::EqualsIgnoreCase(k, name)) return v;
  }
  return "";
}

// The connection cache (and DNS and TLS session caches) shared by every
// request of one client, under one lock per kind of data.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // Indexed by curl's kind of data, whose last enumerator serves as the count.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    // Curl keeps this address for the lock callbacks, so the object must stay where it was built;
    // the client holds it by pointer.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(share); }

  // The requested access, shared or single, is ignored: both take the mutex exclusively, which
  // also lets Unlock work without knowing which it was.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(options), shared_(std::make_unique<Shared>()) {}

// Defined here because destroying the pointer needs the complete Shared type.
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::Do(const HttpRequest& req) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error::New(req.method + " " + req.url + ": cannot create a request");
  CURL* c = curl.get();
  HttpResponse resp;
  // Zeroed so that an empty first character later means curl wrote no message.
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Curl also unpacks the reply, so the body holds decoded bytes and can be longer than the
  // Content-Length header says.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  // The library's connect time-out covers the TLS handshake as well: for
  // HTTPS it is the connect and handshake limits together.
  const bool tls =
      req.url.size() >= 8 && strings::EqualsIgnoreCase(req.url.substr(0, 8), "https://");
  // With the defaults this is 3000 ms for HTTP and 3000 + 5000 = 8000 ms for HTTPS. The request
  // limit below covers connecting too, so a slow handshake uses up time for the reply.
  const auto connect = options_.connect_timeout +
                       (tls ? options_.tls_handshake_timeout : std::chrono::milliseconds(0));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(options_.expect_continue_timeout.count()));
  // Curl takes whole seconds here: 60000 ms becomes 60, and a fraction of a second is dropped.
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(options_.idle_connection_timeout.count() / 1000));
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options_.max_idle_connections);

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    // Curl does not copy these bytes, so the request must stay unchanged until the transfer ends.
    // The explicit size lets a body contain zero bytes and lets an empty POST go out with length
    // 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : req.headers) {
    // A line break would let a value smuggle in further headers, and a colon would move the end of
    // the name. The call fails here before anything is sent.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return Error::New(req.method + " " + req.url + ": invalid header " + name);
    }
    // Curl reads "Name:" without a value as an order to drop that header; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // Appending returns the head of the same list, so ownership is released first; otherwise reset
    // would free the list it is about to store.
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  }
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &resp.headers);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // The buffer's text is more specific than the general text for the code, which serves only
    // when the buffer is empty.
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return Error::New(req.method + " " + req.url + ": " + reason);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

void Init() {
  // A function-local static runs its initializer once, even when several threads arrive together;
  // later calls do nothing.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

const HttpClient& SharedHTTPClient() {
  Init();
  // Never deleted, so code that runs during process exit can still use it.
  static const auto* client = new HttpClient();
  return *client;
}

}  // namespace mallsvc::util::http_util
