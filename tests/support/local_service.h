#pragma once
// A real HTTP server on 127.0.0.1 standing in for the speech and chat
// service: it answers from a script given by the test and records every
// request it receives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace orlavo::testing {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// One part of a multipart/form-data body, as received.
struct FormField {
  std::string name;
  std::string file_name;     // empty when the part had none
  std::string content_type;  // empty when the part had none
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  // Header names as sent; listed by name (the server does not keep their
  // order on the wire).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;               // the raw body, when it was not multipart
  std::vector<FormField> fields;  // the parts of a multipart body, in order
  Clock::time_point received;     // when the request's body had arrived

  // The header's value (names compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The first part of that name, or nullptr.
  const FormField* field(std::string_view name) const;
};

// How to answer one request.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  Seconds delay{0};             // waited before answering
  bool drop_connection = false;  // send the status and headers, then hang up mid-body
  // Run on the server's thread once the request is recorded, before the
  // delay: lets a test change the world while the client waits.
  std::function<void()> before_answer;

  // Hostile answers. With `drip_every` set, the status and headers go out at
  // once and then the body one byte per interval, for as long as the client
  // listens. With `streamed_body_bytes` set, the body is that many bytes
  // made on the fly (the server holds only one small chunk at a time).
  Seconds drip_every{0};
  std::size_t streamed_body_bytes = 0;

  static Answer json(int status, std::string body);
  // 200 with the speech service's answer {"text": text}, after `delay`.
  static Answer transcript(const std::string& text, Seconds delay = Seconds(0));
  // 200 with the chat service's answer holding `content` as the message.
  static Answer chat(const std::string& content);
  // Never answers while the test runs (the server lets go when it stops).
  static Answer stall();
  static Answer drip(Seconds every);
  static Answer huge(std::size_t bytes);
  // A redirect (301, 302, 307 or 308) to `location`.
  static Answer redirect(int status, std::string location);
};

class LocalService {
 public:
  // Listens on a free port of 127.0.0.1 at once.
  LocalService();
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_address() const;

  // Answers to give, one per request in arrival order. Once they run out,
  // every request gets `fallback` (a 599 naming the problem by default).
  void script(std::vector<Answer> answers);
  void set_fallback(Answer fallback);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Body bytes sent so far by dripping and streamed answers.
  std::size_t streamed_bytes() const { return streamed_bytes_; }

 private:
  Answer next_answer();
  bool wait_or_stop(Seconds delay);
  bool stopping() const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<Answer> script_;
  std::size_t next_ = 0;
  Answer fallback_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::size_t> streamed_bytes_{0};
};

// A port on 127.0.0.1 that accepts each connection, reads the first
// `read_before_reset` bytes of the request and then resets the connection
// (RST, not an orderly close): the client sees it fail mid-upload.
class ResettingPort {
 public:
  explicit ResettingPort(std::size_t read_before_reset = 1024);
  ~ResettingPort();
  ResettingPort(const ResettingPort&) = delete;
  ResettingPort& operator=(const ResettingPort&) = delete;

  std::string base_address() const;
  std::size_t connections() const { return connections_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::size_t read_before_reset_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that accepts connections (through the kernel's
// backlog) but never reads or answers: uploads stall once the socket buffers
// are full, and no response ever comes.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return port_; }
  std::string base_address() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 whose queue of pending connections is already full:
// new connection attempts are never answered, so they can only time out.
class FullPort {
 public:
  FullPort();
  ~FullPort();
  FullPort(const FullPort&) = delete;
  FullPort& operator=(const FullPort&) = delete;

  std::string base_address() const;

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// "http://127.0.0.1:<port>" of a port where nothing listens: connections are
// refused.
std::string refused_base_address();

}  // namespace orlavo::testing
