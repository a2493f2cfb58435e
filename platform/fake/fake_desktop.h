#pragma once
// A desktop that records every call and lets a test script the answers.
// All members are safe to use from any thread.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "settings/timing.h"

namespace orlavo::fake {

class FakeMenuItem : public MenuItem {
 public:
  std::string first_title;
  std::string title;
  Command command;
  bool is_submenu = false;
  bool visible = true;
  std::vector<FakeMenuItem*> children;  // nullptr: separator
};

struct AlertShown {
  std::string title;
  std::string message;
  std::optional<std::string> ok_label;
};

// What the user does in a form dialog, one step: types `texts` over the
// fields (none: keeps what they show) and clicks a button.
struct FormStep {
  enum class Button { ok, cancel, action };
  Button button = Button::ok;
  std::vector<std::string> texts;
  // For the action button: the step ends once this many notes have come
  // since the click (within a generous bound).
  std::size_t notes = 1;
};

// A form dialog as it was shown, with every note it showed, in order.
struct FormShown {
  FormRequest request;
  std::vector<std::string> notes;
};

class FakeStatusBar : public StatusBar {
 public:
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
  TextEntryResult text_entry(const TextEntryRequest& request) override;
  void alert(std::string title, std::string message,
             std::optional<std::string> ok_label = std::nullopt) override;
  FormResult form(const FormRequest& request) override;
  void when_menu_opens(std::function<void()> refresh) override;
  void quit() override;
  int run() override;

  // --- for tests ---
  std::string title() const;
  std::vector<std::string> title_history() const;
  std::string item_title(const MenuItem& item) const;
  bool enabled(const MenuItem& item) const;       // has a command
  bool visible(const MenuItem& item) const;
  // The top-level menu as titles, hidden items left out; "---" for a
  // separator, "<title> >" for a submenu.
  std::vector<std::string> menu_titles() const;
  std::vector<std::string> submenu_titles(const MenuItem& submenu) const;  // same notation
  // Top-level item or submenu by its current title; nullptr when absent.
  FakeMenuItem* top_item(std::string_view current_title) const;
  // Runs an item's command as the toolkit would (on the calling thread).
  void click(MenuItem& item);
  // Scripted answers, used in order; with none left a dialog is cancelled.
  void script_text_entry(TextEntryResult answer);
  std::vector<TextEntryRequest> text_entries_shown() const;
  std::vector<AlertShown> alerts_shown() const;
  // The user opens the menu.
  void open_menu();
  // The steps of the next form dialog; a dialog without steps left is cancelled.
  void script_form(std::vector<FormStep> steps);
  std::vector<FormShown> forms_shown() const;
  bool quit_called() const;
  // Blocks until the title satisfies `pred` or the timeout passes.
  bool wait_for_title(const std::function<bool(const std::string&)>& pred, double seconds) const;

 private:
  std::string titles_of(const std::vector<FakeMenuItem*>& list, std::vector<std::string>& out) const;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::unique_ptr<FakeMenuItem>> owned_;
  std::vector<FakeMenuItem*> menu_;
  std::vector<std::string> titles_;
  std::deque<TextEntryResult> scripted_entries_;
  std::vector<TextEntryRequest> entries_shown_;
  std::vector<AlertShown> alerts_;
  std::deque<std::vector<FormStep>> scripted_forms_;
  std::vector<FormShown> forms_;
  std::vector<std::function<void()>> menu_opening_;
  bool quit_ = false;
};

class FakeKeyListener : public KeyListener {
 public:
  void start(KeyHandler on_press, KeyHandler on_release) override;
  void stop() override;
  // Delivers an event on the calling thread, as the listener thread would.
  // Events after stop() are dropped. Returns whether a handler ran.
  bool press(const KeyIdentity& key);
  bool release(const KeyIdentity& key);
  bool started() const;
  bool stopped() const;
  // Makes the next start() throw this instead of starting.
  void fail_start(std::exception_ptr error);

 private:
  mutable std::mutex mutex_;
  std::mutex delivery_;  // one event at a time
  std::exception_ptr start_error_;
  KeyHandler on_press_, on_release_;
  bool started_ = false, stopped_ = false;
};

// Records every pasteboard call. `fail_on` makes the named operation throw.
class FakePasteboard : public Pasteboard {
 public:
  PasteboardSnapshot items(const SnapshotLimits& limits) override;
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  bool holds_text() override;
  bool restore(const std::vector<PasteboardItem>& items) override;
  bool keep_text() override;

  std::vector<PasteboardItem> content() const;
  // Another application puts this on: the text of set_string is gone.
  void set_content(std::vector<PasteboardItem> items);
  // Another application pastes: the plain text, reported as a read when it is
  // the text of set_string.
  std::string read_text();
  // Whether the pasteboard holds the text of set_string with the transient mark.
  bool text_marked() const;
  // A clipboard manager that takes every new text as soon as it is put on.
  void run_clipboard_manager(bool on);
  // Runs after each set_string, once the text is on, as another application
  // acting at that moment would.
  void after_set_string(std::function<void()> action);
  std::vector<std::string> calls() const;        // "items", "set_string:<text>", "restore", "keep_text"
  std::vector<std::string> strings_set() const;  // every text put on with set_string
  void fail_on(std::string operation);           // "items", "set_string", "restore", "keep_text"

 private:
  void maybe_fail(const std::string& operation) const;
  bool holds_text_locked() const;
  mutable std::mutex mutex_;
  std::vector<PasteboardItem> content_;
  std::vector<std::string> calls_;
  std::vector<std::string> strings_;
  std::string failing_;
  ReadNotice on_read_;
  std::function<void()> after_set_string_;
  bool ours_ = false;    // content_ is the text of the last set_string
  bool marked_ = false;  // ... and it carries the transient mark
  bool clipboard_manager_ = false;
};

// The keystroke, and the focused window that answers it by reading the pasteboard.
class FakePasteKeystroke : public PasteKeystroke {
 public:
  explicit FakePasteKeystroke(FakePasteboard* pasteboard = nullptr) : pasteboard_(pasteboard) {}
  ~FakePasteKeystroke() override;
  // Sends "Control+V". The window reads at once unless told otherwise.
  SentKeystroke post_paste() override;
  // Runs in each post_paste before the first key goes out, as the set-up of
  // a real keystroke takes its time (a connection, the keymap, the window).
  void during_set_up(std::function<void()> action);
  int count() const;
  // The window reads the pasteboard this long after each keystroke; never
  // when there is no delay.
  void target_reads_after(std::optional<Seconds> delay);
  // What the focused window received: the pasteboard's plain text at each
  // read. Waits for reads still to come.
  std::vector<std::string> pasted() const;
  void fail(bool on);

 private:
  void read_now();
  FakePasteboard* pasteboard_;
  mutable std::mutex mutex_;
  int count_ = 0;
  std::vector<std::string> pasted_;
  mutable std::vector<std::thread> late_reads_;
  std::optional<Seconds> read_delay_ = Seconds(0);
  std::function<void()> set_up_;
  bool failing_ = false;
};

class FakeClipboardCommand : public ClipboardCommand {
 public:
  explicit FakeClipboardCommand(FakePasteboard* pasteboard = nullptr) : pasteboard_(pasteboard) {}
  void copy(const std::string& utf8) override;
  std::vector<std::string> copied() const;
  void fail(bool on);

 private:
  FakePasteboard* pasteboard_;
  mutable std::mutex mutex_;
  std::vector<std::string> copied_;
  bool failing_ = false;
};

class FakeAccessibility : public Accessibility {
 public:
  bool is_trusted() override;
  void prompt_for_trust() override;
  void open_settings_pane() override;
  // Keeps `denied` for deny_microphone().
  void request_microphone_access(PermissionDenied denied) override;

  // The user's answer to the microphone question: a refusal calls what the
  // request gave with these texts.
  void deny_microphone(const std::string& log, const std::string& hint);

  bool trusted = true;
  bool check_fails = false;
  std::vector<std::string> calls;  // "is_trusted", "prompt", "open", "microphone"

 private:
  std::mutex mutex_;
  PermissionDenied microphone_denied_;
};

class FakeSystemSound : public SystemSound {
 public:
  void play(const std::string& name) override;
  std::vector<std::string> played() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> played_;
};

// The login item as the system holds it; a test may change it behind the
// program's back, as a user removing the entry by hand would.
class FakeLoginItem : public LoginItem {
 public:
  bool enabled() override;
  void set_enabled(bool on) override;
  void set_outside(bool on);     // changed outside the program
  void refuse(bool on);          // set_enabled throws LoginItemError
  std::vector<bool> changes() const;  // each set_enabled that took effect

 private:
  mutable std::mutex mutex_;
  bool on_ = false;
  bool refusing_ = false;
  std::vector<bool> changes_;
};

// One of each, wired together: pastes read the fake pasteboard.
struct FakeDesktop {
  FakeStatusBar status_bar;
  FakeKeyListener key_listener;
  FakePasteboard pasteboard;
  FakePasteKeystroke paste_keystroke{&pasteboard};
  FakeClipboardCommand clipboard_command{&pasteboard};
  FakeAccessibility accessibility;
  FakeSystemSound system_sound;
  FakeLoginItem login_item;
  SessionReport session;  // what a real desktop would say about its methods

  // The menus speak of a Mac keyboard unless a test asks for another.
  Desktop desktop(const Vocabulary& vocabulary = MAC_VOCABULARY) {
    return Desktop{status_bar,        key_listener,  pasteboard,   paste_keystroke, clipboard_command,
                   accessibility,     system_sound,  vocabulary,   session,         &login_item};
  }
};

// The plain text type the fakes use for set_string.
inline constexpr const char* kPlainTextType = "text/plain;charset=utf-8";

}  // namespace orlavo::fake
