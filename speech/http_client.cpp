#include "speech/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>

namespace orlavo {

FormPart FormPart::text(std::string name, std::string value) {
  FormPart part;
  part.name = std::move(name);
  part.data = std::move(value);
  return part;
}

FormPart FormPart::file_upload(std::string name, std::filesystem::path file,
                               std::string file_name, std::string media_type) {
  FormPart part;
  part.name = std::move(name);
  part.file = std::move(file);
  part.file_name = std::move(file_name);
  part.media_type = std::move(media_type);
  return part;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often the transfer loop wakes to look at the time-outs of its own.
constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(50);

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

long milliseconds(std::chrono::duration<double> span) {
  return std::max(1L, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(span).count()));
}

std::string seconds_text(std::chrono::duration<double> span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", span.count());
  return text;
}

// What one transfer has seen so far; written by libcurl's callbacks and read
// by the transfer loop, all on the calling thread.
struct Transfer {
  explicit Transfer(const HttpOptions& options) : options(options) {}
  const HttpOptions& options;
  const Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> connected;           // ready to send the request
  Clock::time_point last_upload_progress{};
  curl_off_t uploaded = 0;
  std::optional<Clock::time_point> upload_done;
  std::optional<Clock::time_point> last_response_data;  // status line, header or body bytes
  std::string body;
  bool too_large = false;
  char error_text[CURL_ERROR_SIZE] = {};
};

int on_connection_ready(void* transfer, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(transfer);
  t.connected = t.last_upload_progress = Clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char*, size_t size, size_t count, void* transfer) {
  static_cast<Transfer*>(transfer)->last_response_data = Clock::now();
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* transfer) {
  auto& t = *static_cast<Transfer*>(transfer);
  const size_t bytes = size * count;
  t.last_response_data = Clock::now();
  if (t.body.size() + bytes > t.options.max_response_bytes) {
    t.too_large = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  t.body.append(data, bytes);
  return bytes;
}

// The time-outs libcurl has no setting for, checked by the transfer loop
// every CHECK_INTERVAL:
// - pool: from the call until libcurl reports a connection ready for the
//   request (its pre-request callback). Every request has a handle and a
//   connection of its own, so there is no queue for a connection; this
//   bounds name resolution, connecting and the TLS handshake together.
// - write: the upload's byte count must advance at least once per `write`
//   while the request body is being sent.
// - read: once the body is sent (or the server has begun answering), some
//   response data (status line, header or body bytes) must arrive at least
//   once per `read`.
// connect and deadline are libcurl's own CURLOPT_CONNECTTIMEOUT_MS and
// CURLOPT_TIMEOUT_MS. Returns the description of the limit that has passed,
// or nothing.
std::optional<std::string> passed_limit(Transfer& t, CURL* easy) {
  const auto now = Clock::now();
  const auto& limits = t.options.timeouts;
  if (!t.connected) {
    if (now - t.started > limits.pool)
      return "pool time-out: no connection after " + seconds_text(limits.pool);
    return std::nullopt;
  }
  if (!t.upload_done) {
    curl_off_t sent = 0, total = -1;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
    if (sent > t.uploaded) {
      t.uploaded = sent;
      t.last_upload_progress = now;
    }
    if ((total >= 0 && sent >= total) || t.last_response_data) {
      t.upload_done = now;
    } else if (now - t.last_upload_progress > limits.write) {
      return "write time-out: upload stalled for " + seconds_text(limits.write);
    }
  }
  if (t.upload_done) {
    const auto quiet_since = std::max(*t.upload_done, t.last_response_data.value_or(*t.upload_done));
    if (now - quiet_since > limits.read)
      return "read time-out: no answer for " + seconds_text(limits.read);
  }
  return std::nullopt;
}

// Loopback addresses never go through a proxy, whatever the environment says;
// other hosts follow no_proxy as usual.
std::string no_proxy_list() {
  const char* configured = std::getenv("no_proxy");
  if (!configured || !*configured) configured = std::getenv("NO_PROXY");
  std::string list = configured ? configured : "";
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

// The Authorization value (and its token alone) blotted out of a message, in
// case any layer below ever echoes a request header.
std::string without_secrets(std::string message, const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Authorization") != 0) continue;
    std::vector<std::string> secrets{value};
    if (auto space = value.find(' '); space != std::string::npos) secrets.push_back(value.substr(space + 1));
    for (const auto& secret : secrets) {
      if (secret.empty()) continue;
      for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at))
        message.replace(at, secret.size(), "***");
    }
  }
  return message;
}

// Opens the connection's socket close-on-exec: a child started while the
// request runs (a clipboard program's background copy lives on) must not
// hold the connection open.
curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  const int fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

// The parts every request shares.
Easy new_request(const std::string& url, curl_slist* header_list, Transfer& t) {
  init_curl_once();
  Easy easy(curl_easy_init());
  if (!easy) throw HttpError("cannot start an HTTP request");
  CURL* e = easy.get();
  const auto& limits = t.options.timeouts;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket_closed_on_exec);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits.connect));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(limits.deadline));
  curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_list().c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connection_ready);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  return easy;
}

HeaderList header_list_of(const HttpHeaders& headers) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (!longer) {
      curl_slist_free_all(list);
      throw HttpError("out of memory for request headers");
    }
    list = longer;
  };
  for (const auto& [name, value] : headers) add(name + ": " + value);
  // No "Expect: 100-continue" round trip before larger uploads.
  add("Expect:");
  return HeaderList(list);
}

// The network let the request down on its way: the same request may well
// get through a little later.
bool is_connection_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

std::string describe(CURLcode code, const Transfer& t) {
  return t.error_text[0] ? std::string(t.error_text) : std::string(curl_easy_strerror(code));
}

// Runs the transfer in a loop of our own so that the time-outs libcurl has no
// setting for are looked at every CHECK_INTERVAL.
HttpResponse perform(CURL* easy, Transfer& t, const HttpHeaders& headers) {
  Multi multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
    throw HttpError("cannot start an HTTP request");
  std::optional<std::string> passed;
  CURLcode result = CURLE_OK;
  int running = 1;
  while (true) {
    if (CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), easy);
      throw HttpError(curl_multi_strerror(code));
    }
    if (!running) break;
    if ((passed = passed_limit(t, easy))) break;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(CHECK_INTERVAL.count()), nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  curl_multi_remove_handle(multi.get(), easy);

  if (passed) throw HttpTimeout(*passed);
  if (result == CURLE_OPERATION_TIMEDOUT) throw HttpTimeout(without_secrets(describe(result, t), headers));
  if (t.too_large)
    throw HttpError("answer longer than " + std::to_string(t.options.max_response_bytes) + " bytes");
  if (is_connection_failure(result)) throw HttpConnectionFailed(without_secrets(describe(result, t), headers));
  if (result != CURLE_OK) throw HttpError(without_secrets(describe(result, t), headers));
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return {status, std::move(t.body)};
}

}  // namespace

HttpResponse http_post_form(const std::string& url, const HttpHeaders& headers,
                            const std::vector<FormPart>& parts, const HttpOptions& options) {
  Transfer transfer(options);
  HeaderList header_list = header_list_of(headers);
  Easy easy = new_request(url, header_list.get(), transfer);
  Mime mime(curl_mime_init(easy.get()));
  if (!mime) throw HttpError("cannot build the request body");
  for (const auto& part : parts) {
    curl_mimepart* piece = curl_mime_addpart(mime.get());
    curl_mime_name(piece, part.name.c_str());
    if (!part.file.empty()) {
      // The file is opened when its bytes are sent and closed when the
      // transfer ends; here libcurl only checks that it can be read.
      if (::access(part.file.c_str(), R_OK) != 0 ||
          curl_mime_filedata(piece, part.file.c_str()) != CURLE_OK)
        throw HttpError("cannot read upload file " + part.file.filename().string());
      curl_mime_filename(piece, part.file_name.empty() ? nullptr : part.file_name.c_str());
    } else {
      curl_mime_data(piece, part.data.data(), part.data.size());
      if (!part.file_name.empty()) curl_mime_filename(piece, part.file_name.c_str());
    }
    if (!part.media_type.empty()) curl_mime_type(piece, part.media_type.c_str());
  }
  curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, mime.get());
  return perform(easy.get(), transfer, headers);
}

HttpResponse http_post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                       const HttpOptions& options) {
  Transfer transfer(options);
  HeaderList header_list = header_list_of(headers);
  Easy easy = new_request(url, header_list.get(), transfer);
  curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Never a null pointer: with one, libcurl would read the body from stdin.
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  return perform(easy.get(), transfer, headers);
}

}  // namespace orlavo
