#include "platform/fake/fake_desktop.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace orlavo::fake {
namespace {

FakeMenuItem& as_fake(MenuItem& item) { return static_cast<FakeMenuItem&>(item); }
const FakeMenuItem& as_fake(const MenuItem& item) { return static_cast<const FakeMenuItem&>(item); }

std::string shown(const FakeMenuItem* item) {
  if (!item) return "---";
  return item->is_submenu ? item->title + " >" : item->title;
}

}  // namespace

// ---- FakeStatusBar ----

void FakeStatusBar::set_title(std::string title) {
  std::lock_guard lock(mutex_);
  titles_.push_back(std::move(title));
  changed_.notify_all();
}

MenuItem& FakeStatusBar::item(std::string title, Command command) {
  std::lock_guard lock(mutex_);
  auto item = std::make_unique<FakeMenuItem>();
  item->first_title = title;
  item->title = std::move(title);
  item->command = std::move(command);
  owned_.push_back(std::move(item));
  return *owned_.back();
}

void FakeStatusBar::set_item_title(MenuItem& item, std::string title) {
  std::lock_guard lock(mutex_);
  as_fake(item).title = std::move(title);
  changed_.notify_all();
}

void FakeStatusBar::remove_command(MenuItem& item) {
  std::lock_guard lock(mutex_);
  as_fake(item).command = nullptr;
}

void FakeStatusBar::set_visible(MenuItem& item, bool visible) {
  std::lock_guard lock(mutex_);
  as_fake(item).visible = visible;
  changed_.notify_all();
}

bool FakeStatusBar::visible(const MenuItem& item) const {
  std::lock_guard lock(mutex_);
  return as_fake(item).visible;
}

MenuItem& FakeStatusBar::submenu(std::string title) {
  auto& created = as_fake(item(std::move(title)));
  std::lock_guard lock(mutex_);
  created.is_submenu = true;
  return created;
}

void FakeStatusBar::add(MenuItem& submenu, MenuItem& child) {
  std::lock_guard lock(mutex_);
  as_fake(submenu).children.push_back(&as_fake(child));
}

void FakeStatusBar::add_separator(MenuItem& submenu) {
  std::lock_guard lock(mutex_);
  as_fake(submenu).children.push_back(nullptr);
}

void FakeStatusBar::set_menu(std::vector<MenuEntry> entries) {
  std::lock_guard lock(mutex_);
  menu_.clear();
  for (MenuEntry entry : entries) menu_.push_back(entry ? &as_fake(*entry) : nullptr);
}

MenuItem* FakeStatusBar::find(MenuItem* submenu, std::string_view first_title) {
  std::lock_guard lock(mutex_);
  const auto& list = submenu ? as_fake(*submenu).children : menu_;
  for (FakeMenuItem* item : list)
    if (item && item->first_title == first_title) return item;
  return nullptr;
}

std::vector<MenuItem*> FakeStatusBar::items(MenuItem& submenu) {
  std::lock_guard lock(mutex_);
  std::vector<MenuItem*> out;
  for (FakeMenuItem* item : as_fake(submenu).children)
    if (item) out.push_back(item);
  return out;
}

TextEntryResult FakeStatusBar::text_entry(const TextEntryRequest& request) {
  std::lock_guard lock(mutex_);
  entries_shown_.push_back(request);
  if (scripted_entries_.empty()) return {};
  TextEntryResult answer = scripted_entries_.front();
  scripted_entries_.pop_front();
  return answer;
}

void FakeStatusBar::alert(std::string title, std::string message, std::optional<std::string> ok_label) {
  std::lock_guard lock(mutex_);
  alerts_.push_back({std::move(title), std::move(message), std::move(ok_label)});
}

FormResult FakeStatusBar::form(const FormRequest& request) {
  std::vector<FormStep> steps;
  std::size_t shown;
  {
    std::lock_guard lock(mutex_);
    forms_.push_back({request, {}});
    shown = forms_.size() - 1;
    if (!scripted_forms_.empty()) {
      steps = std::move(scripted_forms_.front());
      scripted_forms_.pop_front();
    }
  }
  // The note keeps to its own dialog, also after it has closed, as a real one does.
  auto open = std::make_shared<bool>(true);
  const FormNote note = [this, shown, open](const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!*open) return;
    forms_[shown].notes.push_back(text);
    changed_.notify_all();
  };
  const auto close = [&] {
    std::lock_guard lock(mutex_);
    *open = false;
  };
  std::vector<std::string> texts;
  for (const FormField& field : request.fields) texts.push_back(field.text);
  for (const FormStep& step : steps) {
    if (!step.texts.empty()) texts = step.texts;
    if (step.button == FormStep::Button::cancel) break;
    if (step.button == FormStep::Button::action) {
      std::size_t before;
      {
        std::lock_guard lock(mutex_);
        before = forms_[shown].notes.size();
      }
      request.action(texts, note);
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(60),
                        [&] { return forms_[shown].notes.size() >= before + step.notes; });
      continue;
    }
    const std::string problem = request.check ? request.check(texts) : "";
    if (problem.empty()) {
      close();
      return {true, texts};
    }
    note(problem);
  }
  close();
  return {false, texts};
}

void FakeStatusBar::when_menu_opens(std::function<void()> refresh) {
  std::lock_guard lock(mutex_);
  menu_opening_.push_back(std::move(refresh));
}

void FakeStatusBar::open_menu() {
  std::vector<std::function<void()>> refreshes;
  {
    std::lock_guard lock(mutex_);
    refreshes = menu_opening_;
  }
  for (const auto& refresh : refreshes) refresh();
}

void FakeStatusBar::script_form(std::vector<FormStep> steps) {
  std::lock_guard lock(mutex_);
  scripted_forms_.push_back(std::move(steps));
}

std::vector<FormShown> FakeStatusBar::forms_shown() const {
  std::lock_guard lock(mutex_);
  return forms_;
}

void FakeStatusBar::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  changed_.notify_all();
}

int FakeStatusBar::run() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return quit_; });
  return 0;
}

std::string FakeStatusBar::title() const {
  std::lock_guard lock(mutex_);
  return titles_.empty() ? std::string() : titles_.back();
}

std::vector<std::string> FakeStatusBar::title_history() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

std::string FakeStatusBar::item_title(const MenuItem& item) const {
  std::lock_guard lock(mutex_);
  return as_fake(item).title;
}

bool FakeStatusBar::enabled(const MenuItem& item) const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(as_fake(item).command);
}

std::string FakeStatusBar::titles_of(const std::vector<FakeMenuItem*>& list,
                                     std::vector<std::string>& out) const {
  for (const FakeMenuItem* item : list)
    if (!item || item->visible) out.push_back(shown(item));
  return {};
}

std::vector<std::string> FakeStatusBar::menu_titles() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  titles_of(menu_, out);
  return out;
}

std::vector<std::string> FakeStatusBar::submenu_titles(const MenuItem& submenu) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  titles_of(as_fake(submenu).children, out);
  return out;
}

FakeMenuItem* FakeStatusBar::top_item(std::string_view current_title) const {
  std::lock_guard lock(mutex_);
  for (FakeMenuItem* item : menu_)
    if (item && item->title == current_title) return item;
  return nullptr;
}

void FakeStatusBar::click(MenuItem& item) {
  Command command;
  {
    std::lock_guard lock(mutex_);
    command = as_fake(item).command;
  }
  if (!command) throw std::logic_error("clicked a disabled menu item");
  command(item);
}

void FakeStatusBar::script_text_entry(TextEntryResult answer) {
  std::lock_guard lock(mutex_);
  scripted_entries_.push_back(std::move(answer));
}

std::vector<TextEntryRequest> FakeStatusBar::text_entries_shown() const {
  std::lock_guard lock(mutex_);
  return entries_shown_;
}

std::vector<AlertShown> FakeStatusBar::alerts_shown() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

bool FakeStatusBar::quit_called() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

bool FakeStatusBar::wait_for_title(const std::function<bool(const std::string&)>& pred,
                                   double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    return !titles_.empty() && pred(titles_.back());
  });
}

// ---- FakeKeyListener ----

void FakeKeyListener::start(KeyHandler on_press, KeyHandler on_release) {
  std::lock_guard lock(mutex_);
  if (auto error = std::exchange(start_error_, nullptr)) std::rethrow_exception(error);
  on_press_ = std::move(on_press);
  on_release_ = std::move(on_release);
  started_ = true;
}

void FakeKeyListener::stop() {
  std::lock_guard delivery(delivery_);  // waits for an event being delivered
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

bool FakeKeyListener::press(const KeyIdentity& key) {
  std::lock_guard delivery(delivery_);
  KeyHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopped_) return false;
    handler = on_press_;
  }
  if (handler) handler(key);
  return static_cast<bool>(handler);
}

bool FakeKeyListener::release(const KeyIdentity& key) {
  std::lock_guard delivery(delivery_);
  KeyHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopped_) return false;
    handler = on_release_;
  }
  if (handler) handler(key);
  return static_cast<bool>(handler);
}

bool FakeKeyListener::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void FakeKeyListener::fail_start(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(error);
}

bool FakeKeyListener::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// ---- FakePasteboard ----

namespace {
std::string plain_text_of(const std::vector<PasteboardItem>& items) {
  for (const auto& item : items)
    for (const auto& [type, data] : item)
      if (type == kPlainTextType) return data;
  return {};
}
}  // namespace

void FakePasteboard::maybe_fail(const std::string& operation) const {
  if (failing_ == operation) throw std::runtime_error("pasteboard " + operation + " failed");
}

bool FakePasteboard::holds_text_locked() const { return ours_; }

PasteboardSnapshot FakePasteboard::items(const SnapshotLimits& limits) {
  std::lock_guard lock(mutex_);
  calls_.push_back("items");
  maybe_fail("items");
  PasteboardSnapshot snapshot;
  std::size_t types = 0, bytes = 0;
  for (const PasteboardItem& item : content_) {
    PasteboardItem taken;
    for (const auto& [type, data] : item) {
      if (++types > limits.types) snapshot.incomplete = "more than " + std::to_string(limits.types) + " types";
      else if ((bytes += data.size()) > limits.bytes)
        snapshot.incomplete = "more than " + std::to_string(limits.bytes) + " bytes";
      if (!snapshot.incomplete.empty()) return snapshot;
      taken.emplace_back(type, data);
    }
    snapshot.items.push_back(std::move(taken));
  }
  return snapshot;
}

void FakePasteboard::set_string(const std::string& utf8, ReadNotice on_read) {
  ReadNotice manager_read;
  std::function<void()> after;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("set_string:" + utf8);
    maybe_fail("set_string");
    strings_.push_back(utf8);
    content_ = {{{kPlainTextType, utf8}}};
    on_read_ = std::move(on_read);
    ours_ = marked_ = true;
    if (clipboard_manager_) manager_read = on_read_;
    after = after_set_string_;
  }
  if (manager_read) manager_read();
  if (after) after();
}

bool FakePasteboard::holds_text() {
  std::lock_guard lock(mutex_);
  return holds_text_locked();
}

bool FakePasteboard::restore(const std::vector<PasteboardItem>& items) {
  std::lock_guard lock(mutex_);
  calls_.push_back("restore");
  maybe_fail("restore");
  if (!ours_) return false;
  content_ = items;
  ours_ = marked_ = false;
  return true;
}

bool FakePasteboard::keep_text() {
  std::lock_guard lock(mutex_);
  calls_.push_back("keep_text");
  maybe_fail("keep_text");
  if (!ours_) return false;
  marked_ = false;
  return true;
}

std::vector<PasteboardItem> FakePasteboard::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

void FakePasteboard::set_content(std::vector<PasteboardItem> items) {
  std::lock_guard lock(mutex_);
  content_ = std::move(items);
  ours_ = marked_ = false;
}

std::string FakePasteboard::read_text() {
  ReadNotice notice;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = plain_text_of(content_);
    if (ours_) notice = on_read_;
  }
  if (notice) notice();
  return text;
}

bool FakePasteboard::text_marked() const {
  std::lock_guard lock(mutex_);
  return ours_ && marked_;
}

void FakePasteboard::run_clipboard_manager(bool on) {
  std::lock_guard lock(mutex_);
  clipboard_manager_ = on;
}

void FakePasteboard::after_set_string(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  after_set_string_ = std::move(action);
}

std::vector<std::string> FakePasteboard::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakePasteboard::strings_set() const {
  std::lock_guard lock(mutex_);
  return strings_;
}

void FakePasteboard::fail_on(std::string operation) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(operation);
}

// ---- FakePasteKeystroke / FakeClipboardCommand ----

FakePasteKeystroke::~FakePasteKeystroke() { pasted(); }

void FakePasteKeystroke::read_now() {
  const std::string text = pasteboard_->read_text();
  std::lock_guard lock(mutex_);
  pasted_.push_back(text);
}

void FakePasteKeystroke::during_set_up(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  set_up_ = std::move(action);
}

SentKeystroke FakePasteKeystroke::post_paste() {
  std::optional<Seconds> delay;
  std::function<void()> set_up;
  {
    std::lock_guard lock(mutex_);
    if (failing_) throw std::runtime_error("cannot post the paste keystroke");
    ++count_;
    delay = read_delay_;
    set_up = set_up_;
  }
  if (set_up) set_up();
  const auto first_key = std::chrono::steady_clock::now();
  if (pasteboard_ && delay) {
    if (*delay == Seconds(0)) {
      read_now();
    } else {
      std::lock_guard lock(mutex_);
      late_reads_.emplace_back([this, delay] {
        std::this_thread::sleep_for(*delay);
        read_now();
      });
    }
  }
  return {"Control+V", first_key};
}

void FakePasteKeystroke::target_reads_after(std::optional<Seconds> delay) {
  std::lock_guard lock(mutex_);
  read_delay_ = delay;
}

std::vector<std::string> FakePasteKeystroke::pasted() const {
  std::vector<std::thread> reads;
  {
    std::lock_guard lock(mutex_);
    reads.swap(late_reads_);
  }
  for (std::thread& read : reads) read.join();
  std::lock_guard lock(mutex_);
  return pasted_;
}

int FakePasteKeystroke::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void FakePasteKeystroke::fail(bool on) {
  std::lock_guard lock(mutex_);
  failing_ = on;
}

void FakeClipboardCommand::copy(const std::string& utf8) {
  std::lock_guard lock(mutex_);
  if (failing_) throw std::runtime_error("clipboard command failed");
  copied_.push_back(utf8);
  if (pasteboard_) pasteboard_->set_content({{{kPlainTextType, utf8}}});
}

std::vector<std::string> FakeClipboardCommand::copied() const {
  std::lock_guard lock(mutex_);
  return copied_;
}

void FakeClipboardCommand::fail(bool on) {
  std::lock_guard lock(mutex_);
  failing_ = on;
}

// ---- FakeAccessibility / FakeSystemSound ----

bool FakeAccessibility::is_trusted() {
  calls.push_back("is_trusted");
  if (check_fails) throw std::runtime_error("accessibility check failed");
  return trusted;
}

void FakeAccessibility::prompt_for_trust() { calls.push_back("prompt"); }
void FakeAccessibility::open_settings_pane() { calls.push_back("open"); }

void FakeAccessibility::request_microphone_access(PermissionDenied denied) {
  calls.push_back("microphone");
  std::lock_guard lock(mutex_);
  microphone_denied_ = std::move(denied);
}

void FakeAccessibility::deny_microphone(const std::string& log, const std::string& hint) {
  PermissionDenied denied;
  {
    std::lock_guard lock(mutex_);
    denied = microphone_denied_;
  }
  if (!denied) throw std::logic_error("the microphone was never asked for");
  denied(log, hint);
}

void FakeSystemSound::play(const std::string& name) {
  std::lock_guard lock(mutex_);
  played_.push_back(name);
}

std::vector<std::string> FakeSystemSound::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

bool FakeLoginItem::enabled() {
  std::lock_guard lock(mutex_);
  return on_;
}

void FakeLoginItem::set_enabled(bool on) {
  std::lock_guard lock(mutex_);
  if (refusing_) throw LoginItemError("the login item was refused");
  on_ = on;
  changes_.push_back(on);
}

void FakeLoginItem::set_outside(bool on) {
  std::lock_guard lock(mutex_);
  on_ = on;
}

void FakeLoginItem::refuse(bool on) {
  std::lock_guard lock(mutex_);
  refusing_ = on;
}

std::vector<bool> FakeLoginItem::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace orlavo::fake
