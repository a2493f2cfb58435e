#include "platform/qt/qt_pasteboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/x_server.h"

extern char** environ;

namespace orlavo {
namespace {

// What another application gets when it asks for the clipboard as `target`.
std::string paste_as(const std::string& target) {
  const std::string command = "xclip -selection clipboard -o -t '" + target + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return "(xclip did not start)";
  std::string text;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  pclose(out);
  return text;
}

// Another application that owns the clipboard with the given formats.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(const PasteboardItem& formats) {
    std::vector<std::string> args{CLIPBOARD_OWNER};
    for (const auto& [format, data] : formats) {
      args.push_back(format);
      args.push_back(data);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    char said[6] = {};
    const bool is_ready = !failed && read(ready[0], said, 5) == 5 && std::string(said) == "ready";
    close(ready[0]);
    if (!is_ready) throw std::runtime_error("the clipboard owner did not start");
  }
  ~ClipboardOwner() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class QtPasteboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::XServer;
    display_ = new testing::UseDisplay(*server_);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "qt_pasteboard_test";
    static char* argv[] = {name, nullptr};
    application_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete application_;
    delete display_;
    delete server_;
  }

  // Runs the steps on a thread of their own, as the processing run would,
  // while this (the GUI) thread runs the event loop.
  static void beside_event_loop(const std::function<void()>& steps) {
    std::thread worker([&] {
      steps();
      QMetaObject::invokeMethod(application_, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application_->exec();
    worker.join();
  }

  QtPasteboard pasteboard;

 private:
  static inline testing::XServer* server_ = nullptr;
  static inline testing::UseDisplay* display_ = nullptr;
  static inline QGuiApplication* application_ = nullptr;
};

bool lists_format(const PasteboardItem& item, const std::string& format) {
  for (const auto& [name, data] : item)
    if (name == format) return true;
  return false;
}

TEST_F(QtPasteboardTest, SnapshotOfAnotherApplicationRestoresEveryFormat) {
  const PasteboardItem original{{"text/plain", "plain 文字"},
                                {"text/html", "<b>rich</b>"},
                                {"application/x-orlavo-test", "\x01\x02 bytes"}};
  ClipboardOwner owner(original);
  beside_event_loop([&] {
    const std::vector<PasteboardItem> snapshot = pasteboard.items();
    ASSERT_EQ(snapshot.size(), 1u);
    // The owner's formats, in its order, with its bytes.
    PasteboardItem ours;
    for (const auto& entry : snapshot[0]) {
      EXPECT_FALSE(entry.first == "TARGETS" || entry.first == "TIMESTAMP" || entry.first == "MULTIPLE" ||
                   entry.first == "SAVE_TARGETS")
          << entry.first;
      if (lists_format(original, entry.first)) ours.push_back(entry);
    }
    EXPECT_EQ(ours, original);

    pasteboard.clear_contents();
    pasteboard.set_string("聽寫的文字");
    EXPECT_EQ(paste_as("UTF8_STRING"), "聽寫的文字");
    EXPECT_EQ(paste_as("x-kde-passwordManagerHint"), "secret");

    pasteboard.clear_contents();
    pasteboard.write_item(snapshot[0]);
    for (const auto& [format, data] : original) EXPECT_EQ(paste_as(format), data) << format;
    EXPECT_EQ(paste_as("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos)
        << "restored content is not marked";
    EXPECT_EQ(pasteboard.items(), snapshot);
  });
}

TEST_F(QtPasteboardTest, EmptyClipboardGivesNoItems) {
  beside_event_loop([&] {
    pasteboard.set_string("x");
    ASSERT_FALSE(pasteboard.items().empty());
    pasteboard.clear_contents();
    EXPECT_TRUE(pasteboard.items().empty());
  });
}

TEST_F(QtPasteboardTest, WorksOnTheGuiThreadItselfToo) {
  pasteboard.set_string("直接");
  const std::vector<PasteboardItem> items = pasteboard.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(lists_format(items[0], "text/plain"));
  EXPECT_TRUE(lists_format(items[0], "x-kde-passwordManagerHint"));
}

}  // namespace
}  // namespace orlavo
