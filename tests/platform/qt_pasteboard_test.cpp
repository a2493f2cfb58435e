/*
 * Exercises the Qt pasteboard against real X clients: xclip processes read the clipboard through
 * paste_as, and a spawned helper process owns it through ClipboardOwner. The fixture keeps one X
 * server, display setting and QGuiApplication for the whole suite and gives each test a new
 * pasteboard. Except in the last test, the pasteboard calls run inside beside_event_loop, on a
 * worker thread, while the GUI thread runs the event loop that answers requests from other
 * processes.
 */
#include "platform/qt/qt_pasteboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QClipboard>

#include <atomic>
#include <chrono>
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
  // The target goes between single quotes, so callers must pass a name without one. Error output
  // is dropped and only what xclip writes to stdout counts.
  const std::string command = "xclip -selection clipboard -o -t '" + target + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return "(xclip did not start)";
  std::string text;
  // Appending by length rather than as a C string keeps control bytes and NULs, and a read of 0
  // bytes ends the loop.
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  pclose(out);
  return text;
}

// Another application that owns the clipboard with the given formats.
class ClipboardOwner {
 public:
  // Passes the formats as alternating arguments after the program path, so {"text/plain", "x"}
  // becomes: path, text/plain, x. The data travels as C strings and so must hold no NUL byte.
  // Returns only once the helper has reported that it is ready.
  explicit ClipboardOwner(const PasteboardItem& formats) {
    std::vector<std::string> args{CLIPBOARD_OWNER};
    for (const auto& [format, data] : formats) {
      args.push_back(format);
      args.push_back(data);
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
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
    // The parent has to give up its write end, or the read below would wait forever if the helper
    // died without writing.
    close(ready[1]);
    // Five characters plus a terminating zero, so that the comparison with "ready" sees a proper C
    // string.
    char said[6] = {};
    const bool is_ready = !failed && read(ready[0], said, 5) == 5 && std::string(said) == "ready";
    close(ready[0]);
    if (!is_ready) throw std::runtime_error("the clipboard owner did not start");
  }
  // Waiting after the signal reaps the process, so the helper is gone before the next owner or
  // test starts.
  ~ClipboardOwner() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  // The destructor never sees -1, as it runs only after a constructor that spawned the helper.
  // That matters because kill with -1 signals every process it may reach.
  pid_t pid_ = -1;
};

class QtPasteboardTest : public ::testing::Test {
 protected:
  // The order counts: the platform plugin is chosen and connects to the display while
  // QGuiApplication is being constructed, so the server, the display and the variable must be in
  // place by then.
  static void SetUpTestSuite() {
    server_ = new testing::XServer;
    display_ = new testing::UseDisplay(*server_);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "qt_pasteboard_test";
    static char* argv[] = {name, nullptr};
    application_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation, so the application disconnects while its X server still runs.
    delete application_;
    delete display_;
    delete server_;
  }

  // Runs the steps on a thread of their own, as the processing run would,
  // while this (the GUI) thread runs the event loop.
  static void beside_event_loop(const std::function<void()>& steps) {
    // Quit is queued to the GUI thread, so it is not lost even when the steps finish before exec()
    // has started. A failed ASSERT in the steps only leaves their lambda, and the quit still
    // follows.
    std::thread worker([&] {
      steps();
      QMetaObject::invokeMethod(application_, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application_->exec();
    worker.join();
  }

  // Built with the fixture object for each test, hence after SetUpTestSuite has created the
  // application.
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

// Raises only the time limit, so that a slow machine does not cut a snapshot short; the other
// limits keep their defaults.
SnapshotLimits generous() {
  SnapshotLimits limits;
  limits.time = std::chrono::seconds(10);
  return limits;
}

// Counts the reads a pasteboard reports, from whichever thread.
struct ReadCounter {
  // Each notice holds its own share of the counter, so a late call is valid even after the
  // ReadCounter is gone. It is atomic because the notice may run on another thread than the one
  // that reads the count.
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  Pasteboard::ReadNotice notice() const {
    return [reads = reads] { ++*reads; };
  }
  int count() const { return *reads; }
};

TEST_F(QtPasteboardTest, SnapshotOfAnotherApplicationRestoresEveryFormat) {
  const PasteboardItem original{{"text/plain", "plain 文字"},
                                {"text/html", "<b>rich</b>"},
                                {"application/x-orlavo-test", "\x01\x02 bytes"}};
  ClipboardOwner owner(original);
  beside_event_loop([&] {
    const PasteboardSnapshot snapshot = pasteboard.items(generous());
    EXPECT_EQ(snapshot.incomplete, "");
    ASSERT_EQ(snapshot.items.size(), 1u);
    // The owner's formats, in its order, with its bytes.
    PasteboardItem ours;
    // The snapshot may hold formats the owner did not offer, so only the offered ones are
    // compared. The four names refused here are requests of the X selection protocol, not content
    // that could be given back.
    for (const auto& entry : snapshot.items[0]) {
      EXPECT_FALSE(entry.first == "TARGETS" || entry.first == "TIMESTAMP" || entry.first == "MULTIPLE" ||
                   entry.first == "SAVE_TARGETS")
          << entry.first;
      if (lists_format(original, entry.first)) ours.push_back(entry);
    }
    EXPECT_EQ(ours, original);

    pasteboard.set_string("聽寫的文字", {});
    EXPECT_EQ(paste_as("UTF8_STRING"), "聽寫的文字");
    EXPECT_EQ(paste_as("x-kde-passwordManagerHint"), "secret");

    EXPECT_TRUE(pasteboard.restore(snapshot.items));
    for (const auto& [format, data] : original) EXPECT_EQ(paste_as(format), data) << format;
    EXPECT_EQ(paste_as("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos)
        << "restored content is not marked";
    // This time the pasteboard itself owns the clipboard, and the whole snapshot must match,
    // including formats the owner never offered.
    EXPECT_EQ(pasteboard.items(generous()).items, snapshot.items);
  });
}

TEST_F(QtPasteboardTest, OnlyAnotherClientTakingTheTextCountsAsARead) {
  beside_event_loop([&] {
    ReadCounter counter;
    pasteboard.set_string("讀取", counter.notice());
    paste_as("TARGETS");
    paste_as("x-kde-passwordManagerHint");
    EXPECT_EQ(counter.count(), 0) << "asking which formats there are, or for the mark, is no read";
    EXPECT_EQ(paste_as("UTF8_STRING"), "讀取");
    // The count is cumulative: the UTF8_STRING request makes it 1 and the text/plain request below
    // makes it 2.
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(paste_as("text/plain"), "讀取");
    EXPECT_EQ(counter.count(), 2);
    EXPECT_TRUE(pasteboard.holds_text());
  });
}

TEST_F(QtPasteboardTest, ANewOwnerOfTheClipboardIsNeverOverwritten) {
  beside_event_loop([&] {
    pasteboard.set_string("聽寫", {});
    const PasteboardItem theirs{{"text/plain", "copied meanwhile"}};
    ClipboardOwner owner(theirs);
    // The selection changes hands when the GUI thread handles the X event.
    for (int i = 0; i < 200 && pasteboard.holds_text(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait ends after 200 rounds of 10 ms, about 2 seconds, so a change of owner that goes
    // unnoticed fails here instead of hanging.
    EXPECT_FALSE(pasteboard.holds_text());
    EXPECT_FALSE(pasteboard.restore({{{"text/plain", "old"}}}));
    EXPECT_FALSE(pasteboard.keep_text());
    // Neither of the two refused calls may have touched what the other application copied.
    EXPECT_EQ(paste_as("text/plain"), "copied meanwhile");
  });
}

TEST_F(QtPasteboardTest, KeptTextLosesTheMark) {
  beside_event_loop([&] {
    pasteboard.set_string("留下", {});
    EXPECT_TRUE(pasteboard.keep_text());
    EXPECT_EQ(paste_as("UTF8_STRING"), "留下");
    EXPECT_EQ(paste_as("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  });
}

TEST_F(QtPasteboardTest, ASnapshotStopsAtItsLimitsAndSaysWhy) {
  const PasteboardItem original{{"text/plain", "12345"}, {"text/html", "67890"}, {"application/x-a", "abc"}};
  ClipboardOwner owner(original);
  struct Case {
    std::size_t types, bytes;
    std::string why;
  };
  // Each case breaks one limit. Three types are offered against 2, with their 13 bytes well under
  // 1000; then the first two values make 5 + 5 = 10 bytes against 8.
  const Case cases[] = {{2, 1000, "more than 2 types"}, {10, 8, "more than 8 bytes"}};
  beside_event_loop([&] {
    for (const Case& c : cases) {
      SnapshotLimits limits = generous();
      limits.types = c.types;
      limits.bytes = c.bytes;
      EXPECT_EQ(pasteboard.items(limits).incomplete, c.why);
    }
  });
}

// An image copied from a GTK application comes in many types, each converted
// from the one image: one of them is enough to give it back, and only the
// ones saved count towards the limits.
TEST_F(QtPasteboardTest, OfAnImageOfferedInManyTypesOnlyOneIsSaved) {
  PasteboardItem many_images{{"text/plain", "name.png"}};
  for (int i = 0; i < 60; ++i) many_images.emplace_back("image/x-kind-" + std::to_string(i), "pixels");
  struct Case {
    const char* shape;
    PasteboardItem offered;
    std::vector<std::string> saved;  // the types of the snapshot
  };
  // A PNG wins even when it is not offered first; otherwise the first image type is taken. Types
  // that are not images stay, in the order offered.
  const Case cases[] = {
      {"PNG among others",
       {{"image/bmp", "B"}, {"image/png", "P"}, {"image/jpeg", "J"}, {"image/tiff", "T"}},
       {"image/png"}},
      {"no PNG: the first image type", {{"image/bmp", "B"}, {"image/jpeg", "J"}}, {"image/bmp"}},
      {"more image types than the limit allows", many_images, {"text/plain", "image/x-kind-0"}},
      {"other types ride along",
       {{"text/uri-list", "file:///a.png"}, {"x-special/gnome-copied-files", "copy"}, {"image/png", "P"},
        {"image/gif", "G"}},
       {"text/uri-list", "x-special/gnome-copied-files", "image/png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    ClipboardOwner owner(c.offered);
    beside_event_loop([&] {
      // Qt learns of the new owner once its event loop has handled the X event.
      PasteboardSnapshot snapshot;
      // An empty snapshot means the new owner is not known yet. The pauses alone allow about 10
      // seconds before the checks below fail.
      for (int i = 0; i < 1000 && (snapshot = pasteboard.items(generous())).items.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(snapshot.incomplete, "");
      ASSERT_EQ(snapshot.items.size(), 1u);
      std::vector<std::string> saved;
      for (const auto& [format, data] : snapshot.items[0]) saved.push_back(format);
      // Qt may add aliases of the text; the test looks only at what was offered.
      std::erase_if(saved, [&](const std::string& format) { return !lists_format(c.offered, format); });
      EXPECT_EQ(saved, c.saved);
    });
  }
}

TEST_F(QtPasteboardTest, EmptyClipboardGivesNoItems) {
  // Done before the worker starts, because QClipboard belongs to the GUI thread.
  QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
  beside_event_loop([&] {
    const PasteboardSnapshot snapshot = pasteboard.items(generous());
    EXPECT_TRUE(snapshot.items.empty());
    EXPECT_EQ(snapshot.incomplete, "");
  });
}

// No event loop runs during this test, so a call that waited for one to serve it would hang here.
TEST_F(QtPasteboardTest, WorksOnTheGuiThreadItselfToo) {
  pasteboard.set_string("直接", {});
  const std::vector<PasteboardItem> items = pasteboard.items(generous()).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(lists_format(items[0], "text/plain"));
  EXPECT_TRUE(lists_format(items[0], "x-kde-passwordManagerHint"));
}

}  // namespace
}  // namespace orlavo
