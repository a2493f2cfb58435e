// The program's start-up exactly as main() does it, with one addition: the
// status bar is watched, and once the readiness check's title icon has been
// put on the tray icon (on the GUI thread), "ready" goes to stdout. The
// start-up benchmark runs this and measures from before it starts to that line.
#include <QApplication>
#include <QMetaObject>

#include <unistd.h>

#include <cstdio>

#include "app/orlavo_app.h"
#include "app/startup.h"
#include "platform/native_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"

namespace orlavo {
namespace {

class WatchedStatusBar : public StatusBar {
 public:
  explicit WatchedStatusBar(StatusBar& real) : real_(real) {}

  void set_title(std::string title) override {
    const bool readiness = title == ICON_READY || title == ICON_NO_KEY;
    real_.set_title(std::move(title));
    // Queued behind the title's own update, so it runs once the icon is drawn.
    if (readiness)
      QMetaObject::invokeMethod(qApp, [] { std::puts("ready"); std::fflush(stdout); }, Qt::QueuedConnection);
  }
  MenuItem& item(std::string title, Command command) override { return real_.item(std::move(title), std::move(command)); }
  void set_item_title(MenuItem& item, std::string title) override { real_.set_item_title(item, std::move(title)); }
  void remove_command(MenuItem& item) override { real_.remove_command(item); }
  void set_visible(MenuItem& item, bool visible) override { real_.set_visible(item, visible); }
  void mark_status_line(MenuItem& item) override { real_.mark_status_line(item); }
  MenuItem& submenu(std::string title) override { return real_.submenu(std::move(title)); }
  void add(MenuItem& submenu, MenuItem& child) override { real_.add(submenu, child); }
  void add_separator(MenuItem& submenu) override { real_.add_separator(submenu); }
  void set_menu(std::vector<MenuEntry> entries) override { real_.set_menu(std::move(entries)); }
  MenuItem* find(MenuItem* submenu, std::string_view title) override { return real_.find(submenu, title); }
  std::vector<MenuItem*> items(MenuItem& submenu) override { return real_.items(submenu); }
  TextEntryResult text_entry(const TextEntryRequest& request) override { return real_.text_entry(request); }
  void alert(std::string title, std::string message, std::optional<std::string> ok) override {
    real_.alert(std::move(title), std::move(message), std::move(ok));
  }
  FormResult form(const FormRequest& request) override { return real_.form(request); }
  void quit() override { real_.quit(); }
  int run() override { return real_.run(); }

 private:
  StatusBar& real_;
};

}  // namespace
}  // namespace orlavo

int main(int argc, char** argv) {
  using namespace orlavo;
  fix_paths(native_lock_folder());
  init_key_cache_from_environment();
  const InstanceLock lock = take_single_instance_lock();
  if (lock.outcome != InstanceLock::Outcome::held) return 1;
  auto native = make_native_desktop(argc, argv);
  Desktop real = native->desktop();
  WatchedStatusBar watched(real.status_bar);
  Desktop desktop{watched,           real.key_listener,  real.pasteboard,  real.paste_keystroke,
                  real.clipboard_command, real.accessibility, real.system_sound, real.vocabulary,
                  real.session,      real.login_item};
  if (!check_accessibility(desktop.accessibility, desktop.status_bar)) return 0;
  OrlavoApp app(desktop);
  const int status = desktop.status_bar.run();
  ::_exit(status);
}
