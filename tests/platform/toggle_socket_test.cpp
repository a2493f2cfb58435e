// The toggle command's socket: a request reaches the running instance, and
// only from the same user.
#include "platform/toggle_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using Result = ToggleOutcome::Result;
constexpr std::chrono::seconds LIMIT{5};

class ToggleSocketTest : public testing::TempHomeTest {
 protected:
  fs::path path = temp_home.tmp() / "orlavo.sock";
  std::atomic<int> toggles{0};
  std::function<void()> count = [this] { ++toggles; };
};

TEST_F(ToggleSocketTest, EachRequestToggles) {
  ToggleListener listener(path, count, LIMIT);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(send_toggle(path, LIMIT).result, Result::done);
  EXPECT_EQ(send_toggle(path, LIMIT).result, Result::done);
  EXPECT_EQ(toggles, 2);
}

TEST_F(ToggleSocketTest, WithoutARunningInstanceNobodyIsThere) {
  EXPECT_EQ(send_toggle(path, LIMIT).result, Result::no_instance) << "no socket at all";
  { ToggleListener gone(path, count, LIMIT); }
  EXPECT_FALSE(fs::exists(path)) << "a listener removes its socket";

  // A socket left behind by an instance that was killed: nobody listens.
  const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(left);
  EXPECT_EQ(send_toggle(path, LIMIT).result, Result::no_instance);

  // The next instance takes its place.
  ToggleListener next(path, count, LIMIT);
  EXPECT_EQ(send_toggle(path, LIMIT).result, Result::done);
}

TEST_F(ToggleSocketTest, AToggleThatFailsIsReportedToTheCommand) {
  ToggleListener listener(path, [] { throw std::runtime_error("recorder gone"); }, LIMIT);
  const ToggleOutcome outcome = send_toggle(path, LIMIT);
  EXPECT_EQ(outcome.result, Result::failed);
  EXPECT_EQ(outcome.detail, "the running instance could not toggle");
}

TEST_F(ToggleSocketTest, ANonSocketAtThePathIsLeftAloneAndTooLongAPathIsRefused) {
  testing::write_file(path, "someone's file");
  EXPECT_THROW(ToggleListener(path, count, LIMIT), std::runtime_error);
  EXPECT_EQ(testing::read_file(path), "someone's file");

  const fs::path long_path = temp_home.tmp() / std::string(120, 'x');
  EXPECT_THROW(ToggleListener(long_path, count, LIMIT), std::runtime_error);
  EXPECT_EQ(send_toggle(long_path, LIMIT).result, Result::failed);
}

// Runs `body` in a child process as the user nobody; returns its exit status.
int as_other_user(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ToggleSocketTest, AnotherUserCannotToggle) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The other user must reach the socket's directory.
  for (fs::path dir = path.parent_path(); dir != dir.root_path(); dir = dir.parent_path())
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
  ToggleListener listener(path, count, LIMIT);

  // The mode keeps them from connecting at all.
  EXPECT_EQ(as_other_user([&] { return static_cast<int>(send_toggle(path, LIMIT).result); }),
            static_cast<int>(Result::failed));

  // With the mode opened up, the check of the peer's user still refuses them.
  fs::permissions(path, fs::perms::all);
  const int answered = as_other_user([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    if (::send(fd, "toggle\n", 7, MSG_NOSIGNAL) != 7) return 0;  // already closed
    char reply[16];
    return ::read(fd, reply, sizeof reply) > 0 ? 1 : 0;
  });
  EXPECT_EQ(answered, 0) << "closed without an answer";
  // And the command run by them does not take our instance for theirs.
  EXPECT_EQ(as_other_user([&] { return static_cast<int>(send_toggle(path, LIMIT).result); }),
            static_cast<int>(Result::no_instance));
  EXPECT_EQ(toggles, 0);
}

}  // namespace
}  // namespace orlavo
