#pragma once
// The status-bar toolkit on Qt 6 Widgets: a system tray icon showing the title
// text, its drop-down QMenu, and modal dialogs. A QApplication must exist
// before the bar is made, on the thread that runs it (the GUI thread). While
// the bar exists, Qt's own texts (standard dialog buttons) are in Traditional
// Chinese, from the distribution's Qt translations.
#include <QIcon>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/status_bar.h"

class QAction;
class QMenu;
class QObject;
class QSystemTrayIcon;
class QTranslator;

namespace orlavo {

class QtMenuItem : public MenuItem {
 public:
  std::string first_title;
  std::string title;   // the latest title; guarded by the bar's mutex
  Command command;     // guarded by the bar's mutex
  bool visible = true;  // guarded by the bar's mutex
  QAction* action = nullptr;
  std::unique_ptr<QMenu> submenu;       // submenus only
  std::vector<QtMenuItem*> children;    // nullptr: separator
};

// The title text drawn into a square pixmap: emoji with the colour emoji font,
// other characters with the default font, shrunk to fit.
QIcon title_icon(const QString& title);

class QtStatusBar : public StatusBar {
 public:
  QtStatusBar();
  ~QtStatusBar() override;

  void set_title(std::string title) override;
  MenuItem& item(std::string title, Command command = {}) override;
  void set_item_title(MenuItem& item, std::string title) override;
  void remove_command(MenuItem& item) override;
  void set_visible(MenuItem& item, bool visible) override;
  void mark_status_line(MenuItem& item) override;
  MenuItem& submenu(std::string title) override;
  void add(MenuItem& submenu, MenuItem& child) override;
  void add_separator(MenuItem& submenu) override;
  void set_menu(std::vector<MenuEntry> entries) override;
  MenuItem* find(MenuItem* submenu, std::string_view first_title) override;
  std::vector<MenuItem*> items(MenuItem& submenu) override;
  TextEntryResult text_entry(const TextEntryRequest& request) override;
  bool confirm(std::string title, std::string message, std::string ok_label, std::string cancel_label) override;
  FormResult form(const FormRequest& request) override;
  void when_menu_opens(std::function<void()> refresh) override;
  void alert(std::string title, std::string message,
             std::optional<std::string> ok_label = std::nullopt) override;
  void quit() override;
  int run() override;

  // What the desktop shows; GUI thread.
  QSystemTrayIcon& tray_icon() { return *tray_; }
  QMenu& menu() { return *menu_; }
  QAction& action_of(MenuItem& item);

 private:
  // Runs `work` on the GUI thread: at once when called there, else queued.
  void on_gui_thread(std::function<void()> work);
  void show_title();                 // GUI thread
  void show_item(QtMenuItem& item);  // GUI thread
  const QtMenuItem* status_line() const;
  QString tooltip() const;
  QtMenuItem& make_item(std::string title, Command command);

  std::unique_ptr<QTranslator> translator_;  // Qt's own texts; null when missing
  std::unique_ptr<QObject> context_;  // queued work dies with the bar
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::deque<std::unique_ptr<QtMenuItem>> items_;
  std::string drawn_title_;  // GUI thread

  mutable std::mutex mutex_;
  std::string title_;
  std::vector<QtMenuItem*> top_;  // nullptr: separator
  QtMenuItem* status_line_ = nullptr;
};

}  // namespace orlavo
