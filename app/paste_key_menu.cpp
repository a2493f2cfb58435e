// The paste-key submenu (Linux): which keys paste the text. "自動" lets the
// desktop choose by the focused window (Control+Shift+V in a known terminal);
// the others are for applications it cannot recognise.
#include <array>
#include <string_view>

#include "app/menu_mark.h"
#include "app/orlavo_app.h"

namespace orlavo {
namespace {

struct PasteKeyRow {
  std::string_view value;  // config.json's "paste_key"
  std::string_view label;
};

constexpr const char* PASTE_KEY_MENU_TITLE = "貼上按鍵";
constexpr std::string_view AUTOMATIC = "auto";
constexpr std::array<PasteKeyRow, 4> PASTE_KEYS{{
    {AUTOMATIC, "自動"},
    {"ctrl_v", "Ctrl+V"},
    {"ctrl_shift_v", "Ctrl+Shift+V"},
    {"shift_insert", "Shift+Insert"},
}};

// The row of a stored value; a value no row has counts as automatic.
const PasteKeyRow& row_of(const std::string& value) {
  for (const PasteKeyRow& row : PASTE_KEYS)
    if (row.value == value) return row;
  return PASTE_KEYS.front();
}

}  // namespace

MenuItem& OrlavoApp::_build_paste_key_menu() {
  StatusBar& bar = desktop_.status_bar;
  MenuItem& menu = bar.submenu(PASTE_KEY_MENU_TITLE);
  const PasteKeyRow& current = row_of(cfg.get_string(PASTE_KEY_KEY, std::string(AUTOMATIC)));
  for (const PasteKeyRow& row : PASTE_KEYS) {
    std::string value(row.value);
    bar.add(menu, bar.item(menu_mark(row.label, &row == &current),
                           [this, value](MenuItem&) { _choose_paste_key(value); }));
  }
  paste_key_menu_ = &menu;
  return menu;
}

// Stored only once changed, so the file of a user who never chooses stays as it was.
void OrlavoApp::_choose_paste_key(const std::string& value) {
  const PasteKeyRow& chosen = row_of(value);
  if (&chosen == &row_of(cfg.get_string(PASTE_KEY_KEY, std::string(AUTOMATIC)))) {
    set_status("貼上按鍵：" + std::string(chosen.label));
    return;
  }
  if (!_save_setting(PASTE_KEY_KEY, value)) return;
  StatusBar& bar = desktop_.status_bar;
  const std::vector<MenuItem*> items = bar.items(*paste_key_menu_);
  for (std::size_t i = 0; i < items.size() && i < PASTE_KEYS.size(); ++i)
    bar.set_item_title(*items[i], menu_mark(PASTE_KEYS[i].label, &PASTE_KEYS[i] == &chosen));
  set_status("貼上按鍵：" + std::string(chosen.label));
}

}  // namespace orlavo
