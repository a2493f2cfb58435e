// What the menu keeps of past dictations, in memory only: the last recording
// when its run failed in a way a later try could cure, with the item that
// runs it again, and the texts of the last dictations, ready to be copied.
#include <system_error>

#include "app/app_log.h"
#include "app/orlavo_app.h"
#include "insert/paste.h"

namespace orlavo {
namespace {

constexpr const char* RETRY_TITLE = "重試上一段錄音";
constexpr const char* RECENT_TITLE = "最近的聽寫";
constexpr const char* CLEAR_TITLE = "清除";
constexpr const char* STATUS_COPIED = "已複製到剪貼簿";
constexpr const char* STATUS_COPY_FAILED = "⚠️ 無法複製到剪貼簿";

}  // namespace

// Hidden until a recording is kept.
MenuItem& OrlavoApp::_build_retry_item() {
  retry_item_ = &desktop_.status_bar.item(RETRY_TITLE, [this](MenuItem& item) { _retry_last_recording(item); });
  desktop_.status_bar.set_visible(*retry_item_, false);
  return *retry_item_;
}

// Hidden while it has nothing to show. One item per place in the list,
// retitled as the list changes, then "清除".
MenuItem& OrlavoApp::_build_recent_menu() {
  StatusBar& bar = desktop_.status_bar;
  recent_menu_ = &bar.submenu(RECENT_TITLE);
  for (std::size_t index = 0; index < RecentResults::LIMIT; ++index) {
    MenuItem& slot = bar.item("", [this, index](MenuItem&) { _copy_recent(index); });
    bar.set_visible(slot, false);
    bar.add(*recent_menu_, slot);
    recent_slots_.push_back(&slot);
  }
  bar.add_separator(*recent_menu_);
  bar.add(*recent_menu_, bar.item(CLEAR_TITLE, [this](MenuItem& item) { _clear_recent(item); }));
  bar.set_visible(*recent_menu_, false);
  return *recent_menu_;
}

void OrlavoApp::_remember(const RunOutcome& outcome, std::vector<float> samples, std::uint64_t recording) {
  if (outcome.pasted && !outcome.pasted->empty()) {
    std::lock_guard lock(recent_mutex_);
    recent_.add(*outcome.pasted);
    _show_recent();
  }
  if (outcome.may_succeed_later) {
    _keep_for_retry(std::move(samples), recording);
    return;
  }
  std::lock_guard lock(kept_mutex_);
  // A run of an older recording leaves the newer one's state alone.
  if (recording != recordings_started_) return;
  kept_recording_.reset();
  desktop_.status_bar.set_visible(*retry_item_, false);
}

void OrlavoApp::_keep_for_retry(std::vector<float> samples, std::uint64_t recording) {
  std::lock_guard lock(kept_mutex_);
  if (recording != recordings_started_) return;
  kept_recording_ = std::move(samples);
  desktop_.status_bar.set_visible(*retry_item_, true);
}

void OrlavoApp::_retry_last_recording(MenuItem&) {
  if (_recording || _processing) return;  // the item is hidden then; a late click does nothing
  std::vector<float> samples;
  std::uint64_t recording;
  {
    std::lock_guard lock(kept_mutex_);
    if (!kept_recording_) return;
    samples = std::move(*kept_recording_);
    kept_recording_.reset();
    recording = recordings_started_;
    desktop_.status_bar.set_visible(*retry_item_, false);
  }
  log_line("Retrying the last recording (" + std::to_string(samples.size()) + " samples)");
  _hand_off(std::move(samples), recording, _keep_responsive());
}

// Under recent_mutex_.
void OrlavoApp::_show_recent() {
  StatusBar& bar = desktop_.status_bar;
  const auto& texts = recent_.texts();
  for (std::size_t index = 0; index < recent_slots_.size(); ++index) {
    const bool used = index < texts.size();
    if (used) bar.set_item_title(*recent_slots_[index], recent_result_title(texts[index]));
    bar.set_visible(*recent_slots_[index], used);
  }
  bar.set_visible(*recent_menu_, !texts.empty());
}

void OrlavoApp::_copy_recent(std::size_t index) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(recent_mutex_);
    text = recent_.at(index);
  }
  if (!text) return;
  // Off the main thread: the copy waits for a paste under way, and the
  // pasteboard may need the main thread meanwhile.
  start_quietly("copy", [this, copied = std::move(*text)] {
    set_status(copy_text(copied, desktop_.pasteboard, desktop_.clipboard_command) ? STATUS_COPIED
                                                                                   : STATUS_COPY_FAILED);
  });
}

void OrlavoApp::_clear_recent(MenuItem&) {
  std::lock_guard lock(recent_mutex_);
  recent_.clear();
  _show_recent();
}

}  // namespace orlavo
