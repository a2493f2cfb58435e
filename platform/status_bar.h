#pragma once
// The status-bar toolkit: one status item with a text title and a drop-down menu.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavo {

// A menu item or submenu. The toolkit owns it; callers keep references.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
};

using Command = std::function<void(MenuItem&)>;

// An entry of the top-level menu; nullptr stands for a separator.
using MenuEntry = MenuItem*;

struct TextEntryRequest {
  std::string title;
  std::string message;
  std::string default_text;
  std::string ok_label;
  std::string cancel_label;
  int width = 0;   // entry field size in points
  int height = 0;
};

struct TextEntryResult {
  bool ok = false;
  std::string text;
};

// One labelled text field of a form dialog.
struct FormField {
  std::string label;
  std::string text;         // shown when the dialog opens
  std::string placeholder;  // shown while the field is empty
  bool secret = false;      // what is typed is not shown
};

// Shows a text in the dialog's note line. Any thread; does nothing once the
// dialog has closed.
using FormNote = std::function<void(const std::string& text)>;

struct FormRequest {
  std::string title;
  std::string message;
  std::vector<FormField> fields;
  std::string ok_label;
  std::string cancel_label;
  // An extra button that leaves the dialog open: it calls `action` with the
  // fields' texts and a note for what the action has to say. None when the
  // label is empty.
  std::string action_label;
  std::function<void(const std::vector<std::string>& texts, FormNote note)> action;
  // Asked when OK is clicked: "" closes the dialog with the texts; any other
  // text is shown in the note line and the dialog stays open.
  std::function<std::string(const std::vector<std::string>& texts)> check;
};

struct FormResult {
  bool ok = false;
  std::vector<std::string> texts;  // one per field, as the dialog closed
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;

  // Any thread, also before run(); the latest value shows.
  virtual void set_title(std::string title) = 0;

  // An item with a command runs it on the main thread with the item itself;
  // an item without a command is shown disabled.
  virtual MenuItem& item(std::string title, Command command = {}) = 0;
  virtual void set_item_title(MenuItem& item, std::string title) = 0;  // any thread
  virtual void remove_command(MenuItem& item) = 0;
  // Any thread. A hidden item (or submenu) keeps its place and comes back
  // there when shown again; items are shown when made.
  virtual void set_visible(MenuItem& item, bool visible) = 0;
  // Names the status line, for toolkits that also show it elsewhere (the tray
  // icon's tooltip). Before the first call that is the menu's second entry.
  virtual void mark_status_line(MenuItem& item) { (void)item; }

  virtual MenuItem& submenu(std::string title) = 0;
  virtual void add(MenuItem& submenu, MenuItem& child) = 0;
  virtual void add_separator(MenuItem& submenu) = 0;
  virtual void set_menu(std::vector<MenuEntry> entries) = 0;

  // Looks an item up by the title it was created with, in `submenu` or, when
  // it is nullptr, in the top-level menu. nullptr: no such item.
  virtual MenuItem* find(MenuItem* submenu, std::string_view first_title) = 0;
  // The items of a submenu in order (separators left out).
  virtual std::vector<MenuItem*> items(MenuItem& submenu) = 0;

  // Runs `refresh` on the main thread each time the menu is about to open,
  // so items can show what is true at that moment.
  virtual void when_menu_opens(std::function<void()> refresh) { (void)refresh; }

  // Modal, main thread.
  virtual TextEntryResult text_entry(const TextEntryRequest& request) = 0;
  virtual void alert(std::string title, std::string message,
                     std::optional<std::string> ok_label = std::nullopt) = 0;
  // Modal, main thread: a dialog of several text fields.
  virtual FormResult form(const FormRequest& request) = 0;
  // Modal, main thread: a question with an OK and a cancel button; whether OK
  // was chosen. Toolkits without a question dialog of their own ask through
  // the text-entry dialog, whose text is then ignored.
  virtual bool confirm(std::string title, std::string message, std::string ok_label, std::string cancel_label) {
    return text_entry({std::move(title), std::move(message), "", std::move(ok_label), std::move(cancel_label), 0, 0})
        .ok;
  }

  virtual void quit() = 0;
  virtual int run() = 0;

  // For toolkits that the system itself asks to quit and that then end the
  // process without returning from run() (macOS: at logout, or when another
  // program quits the application): `end` quits as the quit command does and
  // winds down what runs; it is called on a thread of the toolkit's, and the
  // process ends once it has returned. Other toolkits ignore it.
  virtual void on_system_quit(std::function<void()> end) { (void)end; }
};

}  // namespace orlavo
