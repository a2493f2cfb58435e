// The Qt status bar under the offscreen platform, with the application object
// on top of it where that is what the user sees.
#include "platform/qt/qt_status_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/orlavo_app.h"
#include "platform/fake/fake_desktop.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

// The one QApplication of this program, created on the first call and shared by all tests, since
// Qt allows only one at a time. The platform variable must be set before the constructor, which
// loads the platform plugin.
QApplication& application() {
  static int argc = 1;
  static char name[] = "qt_status_bar_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` holds or the time is up.
bool process_events_until(const std::function<bool()>& done, int ms = 5000) {
  // The condition is tested before any event is handled, so one that already holds returns true at
  // once. The time is checked between rounds, so a slow handler can overrun it.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Answers the next modal dialog once it is shown.
void answer_modal(std::function<void(QWidget&)> answer) {
  // Call this before the code that opens the dialog: that code blocks in a nested event loop, and
  // this timer fires inside it.
  auto* poll = new QTimer(&application());
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped before the answer runs, because an answer may process events itself and another
      // tick would then answer the same dialog twice. The timer is inside its own signal here, so
      // it can only be deleted later.
      poll->stop();
      poll->deleteLater();
      answer(*modal);
    }
  });
  poll->start(10);
}

// The entries the user sees, hidden ones left out.
QList<QAction*> shown_actions(QMenu& menu) {
  QList<QAction*> shown;
  for (QAction* action : menu.actions())
    if (action->isVisible()) shown << action;
  return shown;
}

// Members are built in the order they are declared, so app must stay above bar: widgets cannot be
// created without a QApplication. The application is shared, while each test gets its own bar.
class QtStatusBarTest : public testing::TempHomeTest {
 protected:
  QApplication& app = application();  // before the bar
  QtStatusBar bar;
};

TEST_F(QtStatusBarTest, ApplicationMenuIsBuiltInTheTrayMenu) {
  fake::FakeDesktop fake;
  Desktop desktop = fake.desktop();
  // The real Qt bar takes the place of the fake one, and the other parts stay fake. The members
  // are filled by position, so their order must match Desktop.
  Desktop on_qt{bar, desktop.key_listener, desktop.pasteboard, desktop.paste_keystroke,
                desktop.clipboard_command, desktop.accessibility, desktop.system_sound, LINUX_VOCABULARY};
  OrlavoApp app(on_qt);
  ASSERT_TRUE(process_events_until([&] { return bar.tray_icon().toolTip().startsWith("⚠️"); }));
  // The tooltip joins the title and the status line with a line break.
  EXPECT_EQ(bar.tray_icon().toolTip(), "⚠️\n⚠️ 請先設定 Groq API Key");

  QStringList shown;
  // Writes each entry as one string: " >" marks a submenu and " (disabled)" an entry that cannot
  // be chosen, as with the status line that asks for the key.
  for (QAction* action : shown_actions(bar.menu()))
    shown << (action->isSeparator() ? "---" : action->text() + (action->menu() ? " >" : "") +
                                                  (action->isEnabled() ? "" : " (disabled)"));
  EXPECT_EQ(shown, (QStringList{"按快捷鍵開始/停止錄音", "⚠️ 請先設定 Groq API Key (disabled)", "---",
                                "模式 >", "繁體字形 >", "快捷鍵 >", "字典 >", "---", "● 智能整理（去廢話）",
                                "  全形標點", "設定 Groq API Key...", "語音服務...", "使用說明", "權限設定教學", "---",
                                "離開"}));

  // Choosing "離開" ends the event loop and removes the lock file.
  testing::write_file(paths().LOCK_FILE, "1");
  // The zero timer fires only once run() is handling events, so the last entry is triggered from
  // inside the loop it has to end.
  QTimer::singleShot(0, [&] { bar.menu().actions().back()->trigger(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // a quit that never came
  // The timeout above would make run() return 99, so 0 shows that the menu entry ended the loop.
  EXPECT_EQ(bar.run(), 0);
  EXPECT_FALSE(std::filesystem::exists(paths().LOCK_FILE));
}

// The texts of the actions in a menu, separators as "---".
QStringList action_texts(QMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions())
    if (action->isVisible()) texts << (action->isSeparator() ? "---" : action->text());
  return texts;
}


// The title must match exactly. A missing submenu throws, which fails the test with its name
// instead of handing back a null.
QMenu& submenu_titled(QMenu& menu, const QString& title) {
  for (QAction* action : menu.actions())
    if (action->menu() && action->text() == title) return *action->menu();
  throw std::runtime_error("no submenu " + title.toStdString());
}

TEST_F(QtStatusBarTest, ModeCleanupAndHotkeyChoicesRetitleTheirActions) {
  fake::FakeDesktop fake;
  Desktop desktop = fake.desktop();
  Desktop on_qt{bar, desktop.key_listener, desktop.pasteboard, desktop.paste_keystroke,
                desktop.clipboard_command, desktop.accessibility, desktop.system_sound, LINUX_VOCABULARY};
  OrlavoApp app(on_qt);
  ASSERT_TRUE(process_events_until([&] { return bar.tray_icon().toolTip().startsWith("⚠️"); }));
  // The status line is the second visible entry, after the record command. The pointer is kept
  // through the test, so later titles must appear on this same action.
  QAction* status = shown_actions(bar.menu())[1];

  QMenu& modes = submenu_titled(bar.menu(), "模式");
  // No events are processed between trigger() and the checks, so the command must have changed the
  // titles by the time trigger() returns.
  modes.actions()[1]->trigger();
  EXPECT_EQ(action_texts(modes), (QStringList{"  打字模式", "● 會議記錄", "  摘要重點"}));
  EXPECT_EQ(status->text(), "模式：會議記錄");

  const QList<QAction*> shown = shown_actions(bar.menu());
  const auto found = std::find_if(shown.begin(), shown.end(),
                                  [](QAction* action) { return action->text() == "● 智能整理（去廢話）"; });
  ASSERT_NE(found, shown.end());
  QAction* cleanup = *found;
  cleanup->trigger();
  EXPECT_EQ(cleanup->text(), "  智能整理（去廢話）");
  EXPECT_EQ(status->text(), "智能整理已關閉");

  QMenu& hotkeys = submenu_titled(bar.menu(), "快捷鍵");
  // Index 6 counts from zero over all actions of the submenu, giving the seventh entry.
  hotkeys.actions()[6]->trigger();  // F5
  EXPECT_EQ(action_texts(hotkeys), (QStringList{"  右邊 Super", "  右邊 Alt", "  右邊 Ctrl", "  右邊 Shift",
                                                "  Alt + 空白鍵", "  Ctrl + 空白鍵", "● F5", "  F6", "  F7", "  F8",
                                                "---", "自訂快捷鍵...", "---", "  按住說話"}));
  EXPECT_EQ(status->text(), "快捷鍵已改為：F5");
  EXPECT_EQ(app.cfg.snapshot()["hotkey"], "f5");
  // The second argument is true, so a false result must come from the stored choice.
  EXPECT_FALSE(app.cfg.get_bool("smart_cleanup", true));
}

// Calls made on a worker thread must reach the widgets in order, so that the last title wins.
TEST_F(QtStatusBarTest, TitlesSetFromAnotherThreadShowTheLatestValue) {
  MenuItem& record = bar.item("錄音", [](MenuItem&) {});
  MenuItem& status = bar.item("狀態");
  bar.set_menu({&record, &status});
  std::thread worker([&] {
    for (int i = 0; i <= 50; ++i) {
      bar.set_title("🔴 0:" + std::to_string(i));
      bar.set_item_title(status, "第 " + std::to_string(i) + " 次");
    }
    bar.set_item_title(record, "A&B");
    bar.remove_command(record);
  });
  // The worker is joined before any event is processed, so the bar's calls must not wait for the
  // GUI thread; doing so would deadlock here.
  worker.join();
  ASSERT_TRUE(process_events_until([&] { return bar.tray_icon().toolTip() == "🔴 0:50\n第 50 次"; }))
      << bar.tray_icon().toolTip().toStdString();
  EXPECT_EQ(bar.action_of(status).text(), "第 50 次");
  // Qt takes a single ampersand in an action's text as the mark of a shortcut key, so the bar has
  // to double it.
  EXPECT_EQ(bar.action_of(record).text(), "A&&B") << "an ampersand shows as itself";
  EXPECT_FALSE(bar.action_of(record).isEnabled());
  // Lookup goes by the title an item was created with, so "錄音" still finds it and its present
  // title "A&B" does not.
  EXPECT_EQ(bar.find(nullptr, "錄音"), &record) << "found by the first title after a retitle";
  EXPECT_EQ(bar.find(nullptr, "A&B"), nullptr);
}

TEST_F(QtStatusBarTest, SubmenuListsItsItemsAndCommandsRunWithTheirItem) {
  MenuItem& modes = bar.submenu("模式");
  MenuItem* clicked = nullptr;
  MenuItem& first = bar.item("  打字模式", [&](MenuItem& item) { clicked = &item; });
  MenuItem& second = bar.item("  會議記錄");
  bar.add(modes, first);
  bar.add_separator(modes);
  bar.add(modes, second);
  bar.set_menu({&modes});
  // The separator is not an item: the bar lists two, while the Qt submenu below has three actions.
  EXPECT_EQ(bar.items(modes), (std::vector<MenuItem*>{&first, &second}));
  EXPECT_EQ(bar.find(&modes, "  會議記錄"), &second);
  ASSERT_EQ(bar.menu().actions().size(), 1);
  QMenu* shown = bar.menu().actions()[0]->menu();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->actions().size(), 3);
  EXPECT_TRUE(shown->actions()[1]->isSeparator());
  shown->actions()[0]->trigger();
  // Compares addresses, so the command must receive the very item that was created, not a copy.
  EXPECT_EQ(clicked, &first);
}

TEST_F(QtStatusBarTest, TextEntryDialogShowsTheRequestAndReturnsTheAnswer) {
  TextEntryRequest request{"設定 Groq API Key", "目前：(未設定)\n", "", "儲存", "取消", 400, 25};
  QString seen_title, seen_label, ok_text, cancel_text;
  QSize field_minimum;
  // Set up first, because text_entry returns only after the dialog is closed. What the dialog
  // shows is copied into locals and checked afterwards.
  answer_modal([&](QWidget& modal) {
    auto& dialog = dynamic_cast<QInputDialog&>(modal);
    seen_title = dialog.windowTitle();
    seen_label = dialog.labelText();
    ok_text = dialog.okButtonText();
    cancel_text = dialog.cancelButtonText();
    field_minimum = dialog.findChild<QLineEdit*>()->minimumSize();
    // The spaces at both ends show that the bar returns the text as typed, without trimming it.
    dialog.setTextValue("  gsk_typed  ");
    dialog.accept();
  });
  TextEntryResult answer = bar.text_entry(request);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "  gsk_typed  ");
  EXPECT_EQ(seen_title, "設定 Groq API Key");
  EXPECT_EQ(seen_label, "目前：(未設定)\n");
  EXPECT_EQ(ok_text, "儲存");
  EXPECT_EQ(cancel_text, "取消");
  EXPECT_EQ(field_minimum, QSize(400, 25));

  // A rejected dialog must give ok as false.
  answer_modal([](QWidget& modal) { dynamic_cast<QInputDialog&>(modal).reject(); });
  EXPECT_FALSE(bar.text_entry(request).ok);
}

// The form: labelled fields (the secret one hidden), the action button that
// leaves the dialog open and shows what the action notes from another
// thread, and OK that closes only once the check has nothing to say.
TEST_F(QtStatusBarTest, FormDialogShowsItsFieldsActionNotesAndChecks) {
  FormRequest request;
  request.title = "語音服務";
  request.message = "說明";
  request.fields = {{"服務位址", "http://10.0.0.2/v1", "留空", false}, {"金鑰", "sk-1", "", true}};
  request.ok_label = "儲存";
  request.cancel_label = "取消";
  request.action_label = "測試連線";
  std::vector<std::string> acted_on;
  // Declared outside the action because the thread outlives that call. It is joined after the form
  // returns, since destroying a thread that is still joinable ends the program.
  std::thread noter;
  request.action = [&](const std::vector<std::string>& texts, FormNote note) {
    acted_on = texts;
    // The note function is copied into the thread, as the action's own parameter is gone once the
    // action returns.
    noter = std::thread([note] { note("連線成功"); });
  };
  int checks = 0;
  request.check = [&](const std::vector<std::string>& texts) -> std::string {
    // The first check always complains and a later one passes only with the edited address. An
    // empty string means there is nothing to object to; anything else keeps the dialog open.
    return ++checks == 1 ? "請輸入模型名稱。" : texts[0] == "http://10.0.0.3/v1" ? "" : "wrong text";
  };
  bool secret_hidden = false, stayed_open = false;
  QString note_after_action, note_after_check;
  answer_modal([&](QWidget& modal) {
    const QList<QLineEdit*> edits = modal.findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 2);
    secret_hidden = edits[1]->echoMode() == QLineEdit::Password;
    QLabel* note = modal.findChild<QLabel*>("note");
    ASSERT_NE(note, nullptr);
    QPushButton* action = nullptr;
    QPushButton* ok = nullptr;
    for (QPushButton* button : modal.findChildren<QPushButton*>()) {
      if (button->text() == "測試連線") action = button;
      if (button->text() == "儲存") ok = button;
    }
    ASSERT_TRUE(action && ok);
    action->click();
    // The note is set from another thread, so events must be processed here, within the answer,
    // until the text arrives.
    process_events_until([&] { return note->text() == "連線成功"; });
    note_after_action = note->text();
    ok->click();
    note_after_check = note->text();
    // Still visible after the first OK, which the check refused; the address is then edited and
    // the second OK goes through.
    stayed_open = modal.isVisible();
    edits[0]->setText("http://10.0.0.3/v1");
    ok->click();
  });
  const FormResult answer = bar.form(request);
  if (noter.joinable()) noter.join();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.texts, (std::vector<std::string>{"http://10.0.0.3/v1", "sk-1"}));
  // The action ran before the edit and so got the old address, while the answer above holds the
  // new one.
  EXPECT_EQ(acted_on, (std::vector<std::string>{"http://10.0.0.2/v1", "sk-1"}));
  EXPECT_TRUE(secret_hidden);
  EXPECT_EQ(note_after_action, "連線成功");
  EXPECT_EQ(note_after_check, "請輸入模型名稱。");
  EXPECT_TRUE(stayed_open);
  EXPECT_EQ(checks, 2);
}

TEST_F(QtStatusBarTest, MenuOpeningRunsTheRefreshesFirst) {
  int refreshed = 0;
  bar.when_menu_opens([&] { ++refreshed; });
  // popup() returns without waiting for a choice, and Qt announces the opening before it shows the
  // menu, so the refresh has already run at the next line.
  bar.menu().popup(QPoint(0, 0));
  EXPECT_EQ(refreshed, 1);
  bar.menu().close();
}

TEST_F(QtStatusBarTest, AlertUsesTheGivenOkLabelOrTheDefaultOne) {
  struct Case {
    std::optional<std::string> ok_label;
    // Without a label the alert must fall back to "確定"; the first case shows that a given label
    // replaces it.
    QString button;
  } cases[] = {{"開啟系統設定", "開啟系統設定"}, {std::nullopt, "確定"}};
  for (const Case& c : cases) {
    QString title, text, button;
    answer_modal([&](QWidget& modal) {
      auto& box = dynamic_cast<QMessageBox&>(modal);
      title = box.windowTitle();
      text = box.text();
      ASSERT_EQ(box.buttons().size(), 1);
      // Qt may put an ampersand into the button text to mark a shortcut key, so it is removed
      // before the comparison.
      button = box.buttons()[0]->text().remove('&');
      box.buttons()[0]->click();
    });
    bar.alert("標題", "第一行\n第二行", c.ok_label);
    EXPECT_EQ(title, "標題");
    EXPECT_EQ(text, "第一行\n第二行");
    EXPECT_EQ(button, c.button);
  }
}

// Qt's standard buttons, which the program never labels itself, speak
// Traditional Chinese as long as the bar exists, whatever the system language.
TEST_F(QtStatusBarTest, StandardDialogButtonsReadTraditionalChinese) {
  QStringList buttons;
  answer_modal([&](QWidget& modal) {
    auto* box = modal.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons()) buttons << button->text().remove('&');
    dynamic_cast<QDialog&>(modal).reject();
  });
  // Made directly by the test and not through the bar, so its button labels can only come from a
  // translation that applies to the whole application.
  QInputDialog dialog;
  dialog.setLabelText("詞");
  dialog.exec();
  // The order of the buttons depends on the platform's style. Sorting makes the comparison
  // independent of it, with 取消 before 確定 by character code.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"取消", "確定"}));
}

TEST_F(QtStatusBarTest, QuitAskedBeforeRunStillEndsTheLoop) {
  // Qt ignores a quit while no event loop is running, so the bar has to remember the request until
  // run() is called.
  bar.quit();
  QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(bar.run(), 0);
}

// Uses no fixture, so the application, the temporary home and the data directory are set up by
// hand before the bar is created.
TEST(QtStatusBarWithoutTray, SaysSoInTheLogAndStillWorks) {
  application();
  testing::TempHome home;
  std::filesystem::create_directory(home.data_dir());
  // A precondition: with a tray available, the log message expected below would have no cause.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
  QtStatusBar bar;
  bar.set_title("⚠️");
  EXPECT_NE(testing::read_file(paths().DEBUG_LOG).find("No system tray is available"), std::string::npos);
  // The title must still be kept on the icon object, even though no tray shows it.
  EXPECT_EQ(bar.tray_icon().toolTip(), "⚠️");
}

// Emoji are drawn in colour; a text font would draw them in one flat colour.
TEST(TitleIcon, EmojiAreDrawnInColourAndLongTitlesFit) {
  application();
  // Counts pixels that are more than half opaque and clearly saturated. Black, white and grey have
  // a saturation of 0, so plain text in those colours adds nothing.
  auto coloured_pixels = [](const QString& title) {
    QImage image = title_icon(title).pixmap(64, 64).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (QColor c = image.pixelColor(x, y); c.alpha() > 128 && c.hsvSaturation() > 100) ++count;
    return count;
  };
  // The last title combines an emoji with a time, so the emoji must keep more than 50 coloured
  // pixels even when it shares the icon with text.
  for (const char* title : {"⏳", "🎙️", "⚠️", "🔴", "🔴 4:59"})
    EXPECT_GT(coloured_pixels(title), 50) << title;
}

}  // namespace
}  // namespace orlavo
