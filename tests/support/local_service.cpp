#include "tests/support/local_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orlavo::testing {
namespace {

// A TCP socket bound to 127.0.0.1 on a port the kernel picks.
int bind_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to 127.0.0.1 failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string loopback_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

const FormField* RecordedRequest::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

Answer Answer::json(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

Answer Answer::transcript(const std::string& text, Seconds delay) {
  Answer answer = json(200, nlohmann::ordered_json{{"text", text}}.dump());
  answer.delay = delay;
  return answer;
}

Answer Answer::chat(const std::string& content) {
  return json(200, nlohmann::ordered_json{{"choices", {{{"message", {{"content", content}}}}}}}.dump());
}

Answer Answer::stall() {
  Answer answer;
  answer.delay = std::chrono::hours(1);
  return answer;
}

Answer Answer::drip(Seconds every) {
  Answer answer;
  answer.drip_every = every;
  return answer;
}

Answer Answer::huge(std::size_t bytes) {
  Answer answer;
  answer.streamed_body_bytes = bytes;
  return answer;
}

Answer Answer::redirect(int status, std::string location) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

LocalService::LocalService() : server_(std::make_unique<httplib::Server>()) {
  fallback_ = Answer::json(599, R"({"error":"no scripted answer left"})");
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& read_content) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    for (const auto& header : request.headers) record.headers.push_back(header);
    if (request.is_multipart_form_data()) {
      read_content(
          [&](const httplib::MultipartFormData& part) {
            record.fields.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, size_t length) {
            record.fields.back().content.append(data, length);
            return true;
          });
    } else {
      read_content([&](const char* data, size_t length) {
        record.body.append(data, length);
        return true;
      });
    }
    record.received = Clock::now();
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(record));
    }
    answer = next_answer();
    if (answer.before_answer) answer.before_answer();
    if (!wait_or_stop(answer.delay)) return;  // shutting down: let the connection go

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.drip_every > Seconds(0)) {
      // Chunked, so the headers go out before the first byte of the body.
      response.set_chunked_content_provider(
          answer.content_type, [this, every = answer.drip_every](size_t, httplib::DataSink& sink) {
            if (!wait_or_stop(every)) return false;
            if (!sink.write("{", 1)) return false;
            ++streamed_bytes_;
            return true;
          });
      return;
    }
    if (answer.streamed_body_bytes > 0) {
      response.set_content_provider(
          answer.streamed_body_bytes, answer.content_type,
          [this](size_t offset, size_t length, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, ' ');
            const size_t n = std::min(length, chunk.size());
            if (!sink.write(chunk.data(), n)) return false;
            streamed_bytes_ += n;
            (void)offset;
            return !stopping();
          });
      return;
    }
    if (answer.drop_connection) {
      // Promise a body, then fail while writing it: the client sees the
      // connection close part-way through the answer.
      response.set_content_provider(answer.body.size() + 1024, answer.content_type,
                                    [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    response.set_content(answer.body, answer.content_type);
  });

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LocalService: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is already running; a test that ends
  // at once must not leave the listener behind.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalService::~LocalService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalService::base_address() const { return loopback_address(port_); }

void LocalService::script(std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  script_ = std::move(answers);
  next_ = 0;
}

void LocalService::set_fallback(Answer fallback) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(fallback);
}

std::vector<RecordedRequest> LocalService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LocalService::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

Answer LocalService::next_answer() {
  std::lock_guard lock(mutex_);
  return next_ < script_.size() ? script_[next_++] : fallback_;
}

bool LocalService::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool LocalService::wait_or_stop(Seconds delay) {
  std::unique_lock lock(mutex_);
  stopping_changed_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

SilentPort::SilentPort() {
  fd_ = bind_loopback(port_);
  if (::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("SilentPort: listen failed");
  }
}

SilentPort::~SilentPort() { ::close(fd_); }

std::string SilentPort::base_address() const { return loopback_address(port_); }

FullPort::FullPort() {
  listener_ = bind_loopback(port_);
  // A backlog of 0 holds one connection that is never accepted; the one made
  // here takes that place, and the kernel drops every later SYN.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::listen(listener_, 0) != 0 || filler_ < 0 ||
      ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(listener_);
    if (filler_ >= 0) ::close(filler_);
    throw std::runtime_error("FullPort: cannot fill the connection queue");
  }
}

FullPort::~FullPort() {
  ::close(filler_);
  ::close(listener_);
}

std::string FullPort::base_address() const { return loopback_address(port_); }

ResettingPort::ResettingPort(std::size_t read_before_reset) : read_before_reset_(read_before_reset) {
  listener_ = bind_loopback(port_);
  if (::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("ResettingPort: listen failed");
  }
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ::fcntl(connection, F_SETFD, FD_CLOEXEC);
      ++connections_;
      char buffer[4096];
      std::size_t read_so_far = 0;
      while (read_so_far < read_before_reset_ && !stopping_) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0) continue;
        ssize_t n = ::read(connection, buffer, std::min(sizeof buffer, read_before_reset_ - read_so_far));
        if (n <= 0) break;
        read_so_far += static_cast<std::size_t>(n);
      }
      // A zero linger time makes close() send RST instead of FIN.
      linger reset{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(connection);
    }
  });
}

ResettingPort::~ResettingPort() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string ResettingPort::base_address() const { return loopback_address(port_); }

std::string refused_base_address() {
  int port = 0;
  int fd = bind_loopback(port);
  ::close(fd);  // bound but never listening, now released: connections are refused
  return loopback_address(port);
}

}  // namespace orlavo::testing
