#pragma once
// The status-bar toolkit on AppKit: one NSStatusItem of variable length whose
// button shows the title text, its NSMenu, and modal NSAlert dialogs.
//
// Made on the main thread. The application object is set up at once (with the
// accessory activation policy: no Dock icon), so alerts work before anything
// else exists; the status item itself appears only once it has a title or a
// menu, so a start that ends at the permission gate never shows one.
#include <memory>

#include "platform/status_bar.h"

namespace orlavo {

class MacStatusBar : public StatusBar {
 public:
  MacStatusBar();
  ~MacStatusBar() override;
  MacStatusBar(const MacStatusBar&) = delete;
  MacStatusBar& operator=(const MacStatusBar&) = delete;

  void set_title(std::string title) override;
  MenuItem& item(std::string title, Command command = {}) override;
  void set_item_title(MenuItem& item, std::string title) override;
  void remove_command(MenuItem& item) override;
  void set_visible(MenuItem& item, bool visible) override;
  MenuItem& submenu(std::string title) override;
  void add(MenuItem& submenu, MenuItem& child) override;
  void add_separator(MenuItem& submenu) override;
  void set_menu(std::vector<MenuEntry> entries) override;
  MenuItem* find(MenuItem* submenu, std::string_view first_title) override;
  std::vector<MenuItem*> items(MenuItem& submenu) override;
  // Modal; from another thread they are handed to the main thread and waited for.
  TextEntryResult text_entry(const TextEntryRequest& request) override;
  void alert(std::string title, std::string message,
             std::optional<std::string> ok_label = std::nullopt) override;
  FormResult form(const FormRequest& request) override;
  void when_menu_opens(std::function<void()> refresh) override;
  // Ends the event loop; a dialog that is open is closed first.
  void quit() override;
  // Installs the application delegate's answer to the system's request to
  // quit: `end` runs on a thread of its own, and the process ends after it.
  void on_system_quit(std::function<void()> end) override;
  int run() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orlavo
