// A paste nobody was seen reading, where the desktop could not name the
// focused application, is reported; on the fake desktop.
#include "platform/linux/unseen_paste.h"

#include <gtest/gtest.h>

#include "insert/paste.h"
#include "platform/fake/fake_desktop.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using namespace std::chrono_literals;

Timing quick() {
  Timing timing;
  timing.paste_settle = 1ms;
  timing.paste_restore = 10ms;
  timing.paste_read_grace = 1ms;
  timing.paste_read_limit = 200ms;
  return timing;
}

class UnseenPasteTest : public testing::TempHomeTest {};

TEST_F(UnseenPasteTest, OnlyAnUnreadPasteToAnUnknownApplicationIsReported) {
  struct Case {
    const char* what;
    bool focus_known;
    bool target_reads;
    bool history_tool;  // reads every new text before the keystroke
    std::string status;
    bool manager_reads_during_set_up = false;
  };
  const Case cases[] = {
      {"the focused application was known", true, false, false, ""},
      {"the target read the text", false, true, false, ""},
      {"nobody read it", false, false, false, STATUS_PASTE_NOT_SEEN},
      {"only a history tool read it, before the keystroke", false, false, true, STATUS_PASTE_NOT_SEEN},
      {"a history tool and the target read it", false, true, true, ""},
      {"only a manager read it, while the keystroke was set up", false, false, false, STATUS_PASTE_NOT_SEEN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::FakeDesktop desktop;
    desktop.pasteboard.set_content({{{fake::kPlainTextType, "earlier"}}});
    desktop.pasteboard.run_clipboard_manager(c.history_tool);
    desktop.paste_keystroke.target_reads_after(c.target_reads ? std::optional<Seconds>(0s) : std::nullopt);
    if (c.manager_reads_during_set_up) desktop.paste_keystroke.during_set_up([&] { desktop.pasteboard.read_text(); });
    UnseenPasteWatch watch(desktop.pasteboard, desktop.paste_keystroke, [&] { return c.focus_known; });
    EXPECT_EQ(watch.status_after_paste(), "") << "before any paste";

    paste_text("聽寫", watch, watch, desktop.clipboard_command, quick());
    EXPECT_EQ(watch.status_after_paste(), c.status);
  }
}

}  // namespace
}  // namespace orlavo
