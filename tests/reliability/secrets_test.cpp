// The API key never reaches a file the program writes or a text it shows,
// through retries and failures alike, and every temporary file is private
// while it exists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "settings/api_key.h"
#include "base/atomic_file.h"
#include "base/child_process.h"
#include "settings/config.h"
#include "settings/debug_log.h"
#include "settings/paths.h"
#include "speech/transcriber.h"
#include "tests/reliability/reliability_support.h"
#include "tests/speech/transcriber_support.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_home.h"
#include "text/cleanup.h"
#include "text/user_dict.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::Answer;
using orlavo::testing::LocalService;
using orlavo::testing::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* KEY = "gsk_secret_Xy7Pq93Lm0aBcDeF";

// Every regular file under `root` whose content holds `secret`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& secret) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (orlavo::testing::read_file(it->path()).find(secret) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

// What the temporary directory holds at one moment: each file's mode, and
// whether it holds the key.
struct Snapshot {
  std::map<std::string, mode_t> modes;
  std::vector<std::string> holding_key;
};

Snapshot snapshot_of(const fs::path& dir) {
  Snapshot shot;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    struct stat info{};
    if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    shot.modes[entry.path().filename().string()] = info.st_mode & 0777;
  }
  shot.holding_key = files_holding(dir, KEY);
  return shot;
}

class SecretsTest : public orlavo::testing::TempHomeTest {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);  // the usual umask: files would be 0644 unless made private
    ensure_config_dir();
    ::setenv("GROQ_API_KEY", KEY, 1);
    init_key_cache_from_environment();
  }
  void TearDown() override { ::umask(old_umask_); }

  // An answer that first looks at the temporary directory while the
  // attempt's files exist, then gives `answer`.
  Answer observed(Answer answer) {
    answer.before_answer = [this] {
      std::lock_guard lock(mutex_);
      snapshots_.push_back(snapshot_of(temp_home.tmp()));
    };
    return answer;
  }

  std::mutex mutex_;
  std::vector<Snapshot> snapshots_;
  mode_t old_umask_ = 022;
  LocalService service;
  ScopedEnv base{"GROQ_BASE_URL", service.base_address()};
  const Timing timing = orlavo::testing::hostile_timing();
};

TEST_F(SecretsTest, KeyAppearsNowhereAfterRetriesAndFailures) {
  save_config(DEFAULT_CONFIG());
  save_dict(DEFAULT_DICT());
  Transcriber transcriber("whisper-large-v3", "zh", timing);
  std::vector<std::string> shown;

  // Each dictation's conversation: a retry after a rate limit, a server
  // error, a time-out, a bad key, a refused redirect, garbage, success.
  const std::vector<std::vector<Answer>> conversations = {
      {observed(Answer::json(429, R"({"error":"slow"})")), observed(Answer::json(200, R"({"text":"好"})"))},
      {observed(Answer::json(503, "{}")), observed(Answer::json(502, "<html>bad gateway</html>"))},
      {observed(Answer::stall()), observed(Answer::json(200, R"({"text":"after a time-out"})"))},
      {observed(Answer::json(401, R"({"error":{"message":"Invalid API Key"}})"))},
      {observed(Answer::redirect(302, "http://127.0.0.1:9/elsewhere"))},
      {observed(Answer::json(200, "not json at all"))},
  };
  for (const auto& answers : conversations) {
    service.script(answers);
    shown.push_back(transcriber.transcribe(orlavo::testing::tone(0.5), 16000));
  }
  // The chat request failing every way it can.
  for (Answer answer : {Answer::json(500, "{}"), Answer::stall(), Answer::json(200, "[]"),
                        Answer::json(200, R"({"choices":[{"message":{"content":"整理好的文字"}}]})")}) {
    service.script({observed(answer)});
    shown.push_back(clean_transcript("這是一段需要校對的文字", KEY, "typing", timing));
  }

  for (const auto& text : shown) EXPECT_THAT(text, Not(HasSubstr(KEY)));
  ASSERT_TRUE(fs::exists(paths().DEBUG_LOG)) << "the retries log something";
  EXPECT_THAT(files_holding(temp_home.data_dir(), KEY), IsEmpty());
  EXPECT_THAT(files_holding(temp_home.tmp(), KEY), IsEmpty());

  // While each attempt waited for its answer, its files were private and
  // none of them held the key.
  std::lock_guard lock(mutex_);
  ASSERT_GE(snapshots_.size(), 10u);
  size_t files_seen = 0;
  for (const Snapshot& shot : snapshots_) {
    EXPECT_THAT(shot.holding_key, IsEmpty());
    for (const auto& [name, mode] : shot.modes) {
      ++files_seen;
      EXPECT_EQ(mode, 0600u) << name;
    }
  }
  EXPECT_GT(files_seen, 0u);
  // Every request did carry the key, so the checks above looked for the right thing.
  for (const auto& request : service.requests())
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
}

// The key file and the files each of its saves writes first are never
// readable by others, whatever the umask, at any moment.
TEST_F(SecretsTest, KeyFileIsOwnerOnlyFromCreation) {
  ::umask(0);
  std::atomic<bool> saving{true};
  std::atomic<int> observed_files{0};
  std::atomic<unsigned> widest_mode{0};
  std::thread watcher([&] {
    while (saving) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(paths().CONFIG_DIR, ec)) {
        if (entry.path().filename().string().rfind("groq_key.txt", 0) != 0) continue;
        struct stat info{};
        if (::stat(entry.path().c_str(), &info) != 0) continue;
        ++observed_files;
        widest_mode = widest_mode | (info.st_mode & 0777);
      }
    }
  });
  for (int i = 0; i < 300; ++i) save_groq_key("gsk_rotating_" + std::to_string(i));
  saving = false;
  watcher.join();
  EXPECT_GT(observed_files.load(), 0);
  EXPECT_EQ(widest_mode.load(), 0600u);
}

// Everything orlavo-cli prints, through failures of every kind, and every
// file it leaves: the key is in none of them.
TEST_F(SecretsTest, CliNeverPrintsTheKey) {
  const fs::path sound = temp_home.home() / "speech.wav";
  ChildOptions options;
  options.limit = std::chrono::seconds(60);
  ASSERT_TRUE(run_child({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", sound.string(), "synth", "1", "sine",
                         "440", "vol", "0.3"},
                        options)
                  .succeeded());
  const std::vector<std::vector<std::string>> commands = {
      {"transcribe", sound.string()}, {"process", sound.string()}, {"correct", "--cleanup"}};
  const std::vector<Answer> failures = {
      Answer::json(401, R"({"error":{"message":"Invalid API Key"}})"), Answer::json(429, "{}"),
      Answer::json(503, "{}"), Answer::redirect(307, "http://127.0.0.1:9/"), Answer::json(200, "garbage")};
  int runs = 0;
  for (const auto& failure : failures) {
    for (const auto& command : commands) {
      service.set_fallback(failure);
      std::vector<std::string> argv{ORLAVO_CLI};
      argv.insert(argv.end(), command.begin(), command.end());
      ChildOptions cli;
      cli.limit = std::chrono::seconds(60);
      cli.input = "這是一段需要校對的文字\n";
      const ChildResult result = run_child(argv, cli);
      ++runs;
      EXPECT_EQ(result.outcome, ChildResult::Outcome::exited) << result.error;
      EXPECT_THAT(result.output, Not(HasSubstr(KEY))) << command[0];
      EXPECT_THAT(result.errors, Not(HasSubstr(KEY))) << command[0];
    }
  }
  EXPECT_EQ(runs, 15);
  EXPECT_GE(service.request_count(), 15u);
  EXPECT_THAT(files_holding(temp_home.home(), KEY), IsEmpty());
  EXPECT_THAT(files_holding(temp_home.tmp(), KEY), IsEmpty());
}

}  // namespace
}  // namespace orlavo
