// The pieces of a transcription attempt: the WAV file, the service address,
// the HTTP client and its time-outs, the text helpers.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "base/child_process.h"
#include "speech/http_client.h"
#include "speech/service_address.h"
#include "speech/transcriber.h"
#include "speech/wav_file.h"
#include "tests/speech/transcriber_support.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::Answer;
using orlavo::testing::Clock;
using orlavo::testing::LocalService;
using orlavo::testing::ScopedEnv;
using orlavo::testing::SilentPort;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// ---- WAV ----

TEST(WavSamples, AreScaledTruncatedTowardZeroAndSaturated) {
  const std::pair<float, int16_t> cases[] = {
      {0.5f, 16383},    {-0.5f, -16383}, {-1.0f, -32767},   {1.0f, 32767},
      {1.5f, 32767},    {-1.5f, -32768}, {0.99999f, 32766}, {0.0f, 0},
      {-0.00001f, 0},   {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
  };
  for (const auto& [sample, expected] : cases) EXPECT_EQ(to_pcm16(sample), expected) << sample;
}

class WavFileTest : public orlavo::testing::TempHomeTest {};

TEST_F(WavFileTest, IsAPrivateUniqueCanonicalPcmFileInTmpdir) {
  const std::vector<float> samples{0.5f, -1.0f, 1.5f, 0.25f, 0.0f};
  const mode_t old_umask = ::umask(0);  // the mode must not depend on the umask
  const fs::path first = write_temp_wav(samples, 22050);
  const fs::path second = write_temp_wav(samples, 22050);
  ::umask(old_umask);

  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), temp_home.tmp());
  EXPECT_THAT(first.filename().string(), MatchesRegex("orlavo-.{6}\\.wav"));
  struct stat info {};
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(first), 44u + 2 * samples.size());

  // Read back by an independent WAV reader.
  SF_INFO format{};
  SNDFILE* file = sf_open(first.c_str(), SFM_READ, &format);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(format.samplerate, 22050);
  EXPECT_EQ(format.channels, 1);
  EXPECT_EQ(format.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<short> read(samples.size());
  EXPECT_EQ(sf_read_short(file, read.data(), static_cast<sf_count_t>(read.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  EXPECT_EQ(read, (std::vector<short>{16383, -32767, 32767, 8191, 0}));
}

TEST_F(WavFileTest, ThatCannotBeCreatedThrowsAndLeavesNothing) {
  fs::remove(temp_home.tmp());
  orlavo::testing::write_file(temp_home.tmp(), "a file where the directory belongs");
  EXPECT_THROW(write_temp_wav(std::vector<float>(100, 0.1f), 16000), std::system_error);
  EXPECT_TRUE(fs::is_regular_file(temp_home.tmp()));
}

TEST_F(WavFileTest, MoreSamplesThanTheFormatCanHoldAreRefusedBeforeAnyFileExists) {
  // Address space for one sample too many, never touched: the refusal must
  // come before the samples are read. 8 GiB reserved, none of it committed.
  const size_t count = MAX_WAV_SAMPLES + 1;
  const size_t length = count * sizeof(float);
  void* reserved = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  const std::span<const float> too_many(static_cast<const float*>(reserved), count);
  EXPECT_THROW(wav_bytes(too_many, 16000), std::length_error);
  try {
    write_temp_wav(too_many, 16000);
    ADD_FAILURE() << "a WAV file too long for its size fields was written";
  } catch (const std::length_error& refusal) {
    EXPECT_THAT(refusal.what(), HasSubstr("too long for a WAV file"));
  }
  ::munmap(reserved, length);
  EXPECT_TRUE(fs::is_empty(temp_home.tmp()));
}

// ---- Service address ----

TEST(ServiceAddress, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* given;
    const char* base;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://api.groq.com", "https://api.groq.com"},
      {"https://api.groq.com/", "https://api.groq.com"},
      {"https://gateway.example/groq/", "https://gateway.example/groq"},
      {"HTTPS://API.GROQ.COM", "HTTPS://API.GROQ.COM"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.200.3.4", "http://127.200.3.4"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://LocalHost", "http://LocalHost"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://128.0.0.1", nullptr},
      {"http://10.0.0.1", nullptr},
      {"http://localhost.example.com", nullptr},
      {"http://127.0.0.1.nip.io", nullptr},
      {"http://[::2]", nullptr},
      {"https://user:secret@api.groq.com", nullptr},
      {"https://api.groq.com/?x=1", nullptr},
      {"https://api.groq.com/#top", nullptr},
      {"ftp://api.groq.com", nullptr},
      {"api.groq.com", nullptr},
      {"/", nullptr},
  };
  for (const auto& c : cases) {
    if (c.base) {
      EXPECT_EQ(checked_base_address(c.given), c.base) << c.given;
    } else {
      EXPECT_THROW(checked_base_address(c.given), ServiceAddressError) << c.given;
    }
  }
}

// A chosen service may also speak plain http inside a private network; the
// refusal says why in the dialog's words.
TEST(ServiceAddress, ChosenServiceTakesHttpOnlyOnLoopbackAndPrivateNetworks) {
  const char* accepted[] = {
      "https://speech.example.com/v1", "http://127.0.0.1:8000/v1", "http://localhost:8000/v1",
      "http://10.0.0.5:8000/v1", "http://172.16.0.1/v1", "http://172.31.255.254/v1",
      "http://192.168.1.20:8000/v1", "http://169.254.10.1/v1", "http://whisper.local:8000/v1",
      "http://WHISPER.LOCAL/v1", "http://[fd12:3456::1]:8000/v1", "http://[fc00::1]/v1",
      "http://[fe80::1]/v1", "http://[::ffff:192.168.1.20]/v1", "http://[::1]/v1",
  };
  for (const char* address : accepted) EXPECT_NO_THROW(checked_custom_service_address(address)) << address;
  EXPECT_EQ(checked_custom_service_address("http://192.168.1.20:8000/v1/"), "http://192.168.1.20:8000/v1");

  const char* refused[] = {
      "http://8.8.8.8/v1", "http://172.32.0.1/v1", "http://172.15.255.255/v1", "http://192.169.1.1/v1",
      "http://11.0.0.1/v1", "http://speech.example.com/v1", "http://local/v1", "http://.local/v1",
      "http://whisper.local.example.com/v1", "http://[2001:db8::1]/v1", "http://[::ffff:8.8.8.8]/v1",
      "http://0.0.0.0/v1", "ftp://192.168.1.20/v1", "192.168.1.20:8000/v1",
      "https://user:pw@speech.example.com/v1", "https://speech.example.com/v1?key=1",
  };
  for (const char* address : refused) {
    try {
      checked_custom_service_address(address);
      ADD_FAILURE() << address << " was accepted";
    } catch (const ServiceAddressError& refusal) {
      EXPECT_FALSE(refusal.user_text.empty()) << address;
    }
  }
  // The default service's own address keeps to loopback.
  EXPECT_THROW(checked_base_address("http://192.168.1.20:8000"), ServiceAddressError);
}

TEST(ServiceAddress, ComesFromTheEnvironmentElseGroq) {
  {
    ScopedEnv unset("GROQ_BASE_URL", "");
    EXPECT_EQ(service_url("/openai/v1/x"), "https://api.groq.com/openai/v1/x");
  }
  {
    ScopedEnv local("GROQ_BASE_URL", "http://127.0.0.1:4000/");
    EXPECT_EQ(service_url("/openai/v1/x"), "http://127.0.0.1:4000/openai/v1/x");
  }
  ScopedEnv plain("GROQ_BASE_URL", "http://api.groq.com");
  EXPECT_THROW(service_url("/openai/v1/x"), ServiceAddressError);
}

// ---- HTTP client ----

HttpOptions quick(Seconds connect = 2s, Seconds write = 2s, Seconds read = 2s, Seconds deadline = 10s) {
  HttpOptions options;
  options.timeouts.connect = connect;
  options.timeouts.write = write;
  options.timeouts.read = read;
  options.timeouts.pool = connect;
  options.timeouts.deadline = deadline;
  return options;
}

TEST(HttpClient, PostsAJsonBodyWithItsHeadersAndReturnsAnyStatus) {
  LocalService service;
  service.script({Answer::json(418, R"({"why":"teapot"})")});
  const std::string body = R"({"model":"m","messages":[{"role":"user","content":"你好"}]})";
  const HttpResponse answer = http_post(service.base_address() + "/openai/v1/chat/completions",
                                        {{"Authorization", "Bearer k1"}, {"Content-Type", "application/json"}},
                                        body, quick());
  EXPECT_EQ(answer.status, 418);
  EXPECT_EQ(answer.body, R"({"why":"teapot"})");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/openai/v1/chat/completions");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

// Runs a server of the test's own until stop(); returns once it is running,
// so that stop() cannot miss it.
std::thread serve(httplib::Server& server) {
  std::thread thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  return thread;
}

// Which error a call ends in, and how long it took.
struct Outcome {
  bool timeout = false;
  bool failure = false;
  std::string message;
  Clock::duration took{};
};

template <typename Call>
Outcome outcome_of(Call call) {
  Outcome outcome;
  const auto started = Clock::now();
  try {
    call();
  } catch (const HttpTimeout& e) {
    outcome.timeout = true;
    outcome.message = e.what();
  } catch (const HttpError& e) {
    outcome.failure = true;
    outcome.message = e.what();
  }
  outcome.took = Clock::now() - started;
  return outcome;
}

// The socket inodes of this process's TCP connections to `port` on 127.0.0.1.
std::vector<std::string> connections_to(int port) {
  std::ifstream table("/proc/self/net/tcp");
  std::vector<std::string> inodes;
  std::string line;
  std::getline(table, line);  // the column names
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, skip, inode;
    fields >> slot >> local >> remote;
    for (int i = 0; i < 6; ++i) fields >> skip;  // state, queues, timer, retransmits, uid, timeout
    fields >> inode;
    if (remote == wanted) inodes.push_back(inode);
  }
  return inodes;
}

// The descriptor of this process that holds socket `inode`, or -1.
int descriptor_of_socket(const std::string& inode) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() == "socket:[" + inode + "]")
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST(HttpClient, TheConnectionIsClosedOnExec) {
  SilentPort silent;
  std::thread request([&] { outcome_of([&] { http_post(silent.base_address() + "/x", {}, "{}", quick(5s, 5s, 3s)); }); });
  int fd = -1;
  for (int i = 0; i < 5000 && fd < 0; ++i) {
    for (const auto& inode : connections_to(silent.port())) fd = descriptor_of_socket(inode);
    if (fd < 0) std::this_thread::sleep_for(1ms);
  }
  const int flags = fd >= 0 ? ::fcntl(fd, F_GETFD) : -1;
  request.join();
  ASSERT_GE(fd, 0) << "the request's connection never showed";
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(HttpClient, EachTimeOutEndsTheRequestItIsFor) {
  orlavo::testing::FullPort full;  // connections never come
  SilentPort silent;               // connections come, answers never do
  LocalService slow_answer;        // answers, but only after 3 s
  Answer slow = Answer::json(200, "{}");
  slow.delay = 3s;
  slow_answer.script({slow});
  // Far more than the socket buffers on both ends can hold.
  const std::string huge_body(96 << 20, 'x');

  struct Case {
    const char* name;
    std::string address;
    const std::string& body;
    HttpOptions options;
    const char* message_part;  // "" for libcurl's own wording
    Seconds bound;             // well below the limits that are not meant to end it
  };
  const std::string small = "{}";
  const auto with_pool = [](HttpOptions options, Seconds pool) {
    options.timeouts.pool = pool;
    return options;
  };
  const Case cases[] = {
      {"connect", full.base_address(), small, with_pool(quick(0.3s), 5s), "", 2s},
      {"pool", full.base_address(), small, with_pool(quick(5s), 0.3s), "pool time-out", 2s},
      {"read", silent.base_address(), small, quick(2s, 2s, 0.3s), "read time-out", 1.5s},
      {"write", silent.base_address(), huge_body, quick(2s, 0.3s, 30s, 30s), "write time-out", 5s},
      {"deadline", slow_answer.base_address(), small, quick(2s, 2s, 10s, 0.4s), "", 2s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = outcome_of([&] { http_post(c.address + "/x", {}, c.body, c.options); });
    EXPECT_TRUE(outcome.timeout) << outcome.message;
    EXPECT_THAT(outcome.message, HasSubstr(c.message_part));
    EXPECT_LT(outcome.took, c.bound);
  }
}

TEST(HttpClient, ReadTimeoutCountsFromTheLastResponseData) {
  // Steady answers keep the request alive: ten gaps of 0.2 s under a 1 s
  // limit, so the answer ends long after a limit counted from the request's
  // start (or from the end of its upload) would have ended it.
  httplib::Server server;
  server.Post("/slow", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      std::this_thread::sleep_for(200ms);
      if (offset >= 9) {
        sink.done();
        return true;
      }
      sink.write("x", 1);
      return true;
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread = serve(server);
  HttpResponse answer;
  const auto outcome = outcome_of([&] {
    answer = http_post("http://127.0.0.1:" + std::to_string(port) + "/slow", {}, "", quick(2s, 2s, 1s));
  });
  server.stop();
  thread.join();
  EXPECT_FALSE(outcome.timeout) << outcome.message;
  EXPECT_EQ(answer.body, "xxxxxxxxx");
  EXPECT_GT(outcome.took, 1.5s) << "the answer outlasted the limit several times over";
}

TEST(HttpClient, FailuresThatAreNotTimeouts) {
  LocalService service;
  Answer huge = Answer::json(200, std::string(5000, 'x'));
  service.script({huge});
  HttpOptions small = quick();
  small.max_response_bytes = 1000;
  const auto too_large = outcome_of([&] { http_post(service.base_address() + "/x", {}, "", small); });
  EXPECT_TRUE(too_large.failure);
  EXPECT_THAT(too_large.message, HasSubstr("longer than 1000 bytes"));

  const auto refused = outcome_of([&] {
    http_post(orlavo::testing::refused_base_address() + "/x", {{"Authorization", "Bearer sekret-key"}},
              "", quick());
  });
  EXPECT_TRUE(refused.failure);
  EXPECT_THAT(refused.message, ::testing::Not(HasSubstr("sekret-key")));

  const auto unreadable = outcome_of([&] {
    http_post_form(service.base_address() + "/x", {},
                   {FormPart::file_upload("file", "/nonexistent/audio.ogg", "audio.ogg", "audio/ogg")},
                   quick());
  });
  EXPECT_TRUE(unreadable.failure);
  EXPECT_THAT(unreadable.message, HasSubstr("cannot read upload file"));
  EXPECT_EQ(service.request_count(), 1u) << "only the first call reached the server";
}

class HttpsTest : public orlavo::testing::TempHomeTest {};

TEST_F(HttpsTest, AnUntrustedCertificateIsRefused) {
  const fs::path cert = temp_home.home() / "cert.pem", key = temp_home.home() / "key.pem";
  ChildOptions options;
  options.limit = 20s;
  const auto made = run_child({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                               "-keyout", key.string(), "-out", cert.string()},
                              options);
  ASSERT_TRUE(made.succeeded()) << made.errors;
  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.Post("/x", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread = serve(server);
  const auto outcome = outcome_of([&] {
    // Loading the system's certificate store and the handshake take seconds
    // in a sanitizer build: only the refusal is checked, not the time.
    http_post("https://127.0.0.1:" + std::to_string(port) + "/x", {}, "{}", quick(20s, 20s, 20s, 60s));
  });
  server.stop();
  thread.join();
  EXPECT_TRUE(outcome.failure);
  EXPECT_THAT(outcome.message, HasSubstr("certificate"));
}

}  // namespace
}  // namespace orlavo
