#pragma once
// A blocking HTTP POST for the speech and chat service, with the service's
// four separate time-outs. Built on libcurl; nothing of libcurl shows here.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlavo {

struct HttpTimeouts {
  using Seconds = std::chrono::duration<double>;
  Seconds connect{5.0};    // establishing a new connection (TCP and TLS)
  Seconds write{10.0};     // longest time the upload may make no progress
  Seconds read{15.0};      // longest time without response data once the upload is done
  Seconds pool{5.0};       // from the call until a connection is ready for the request
  Seconds deadline{60.0};  // the whole request, start to end
};

struct HttpOptions {
  HttpTimeouts timeouts;
  std::size_t max_response_bytes = 4 << 20;  // a longer answer is a failure
};

// Headers exactly as sent, in this order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body: either text or the content of a
// file, which is opened only while the request runs.
struct FormPart {
  std::string name;
  std::string data;
  std::filesystem::path file;  // when set, the part's content comes from here
  std::string file_name;       // the part's filename="...", when not empty
  std::string media_type;      // the part's Content-Type, when not empty

  static FormPart text(std::string name, std::string value);
  static FormPart file_upload(std::string name, std::filesystem::path file, std::string file_name,
                              std::string media_type);
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The request did not produce an answer. The message says why; it never holds
// a header value, so the key cannot leak through it.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One of the time-outs (connect, write, read, pool or the deadline) ended it.
class HttpTimeout : public HttpError {
 public:
  using HttpError::HttpError;
};

// The connection could not be made or broke off: no name resolution, refused,
// reset, or closed before a whole answer came.
class HttpConnectionFailed : public HttpError {
 public:
  using HttpError::HttpError;
};

// POST with a multipart/form-data body of `parts`, in order.
HttpResponse http_post_form(const std::string& url, const HttpHeaders& headers,
                            const std::vector<FormPart>& parts, const HttpOptions& options);

// POST with `body` as given; its Content-Type belongs in `headers`.
HttpResponse http_post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                       const HttpOptions& options);

// Both: redirects are never followed (a 3xx comes back as the answer), TLS
// peers are verified against the system's certificate store, only http and
// https are spoken. Any status is an answer; only a missing answer throws.

}  // namespace orlavo
