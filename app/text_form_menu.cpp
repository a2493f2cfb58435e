// The "繁體字形" submenu, which picks the conversion to Traditional Chinese,
// and the "全形標點" switch. Both are stored once the user changes them, so
// the configuration file of a user who never does stays as it was.
#include <array>
#include <string_view>

#include "app/menu_mark.h"
#include "app/orlavo_app.h"

namespace orlavo {
namespace {

struct ConversionRow {
  Conversion conversion;
  std::string_view label;
};

// The conversions in menu order, the default first.
constexpr std::array<ConversionRow, 3> CONVERSIONS{{
    {Conversion::s2tw, "臺灣字形（s2tw）"},
    {Conversion::s2twp, "臺灣字形與用語（s2twp）"},
    {Conversion::s2t, "OpenCC 標準字形（s2t）"},
}};

constexpr const char* TEXT_FORM_MENU_TITLE = "繁體字形";
constexpr const char* FULLWIDTH_LABEL = "全形標點";

}  // namespace

MenuItem& OrlavoApp::_build_text_form_menu() {
  if (const std::string note = unknown_conversion_note(cfg); !note.empty()) log_line(note);
  StatusBar& bar = desktop_.status_bar;
  MenuItem& menu = bar.submenu(TEXT_FORM_MENU_TITLE);
  const Conversion current = configured_conversion(cfg);
  for (const ConversionRow& row : CONVERSIONS) {
    const Conversion conversion = row.conversion;
    bar.add(menu, bar.item(menu_mark(row.label, conversion == current),
                           [this, conversion](MenuItem&) { _set_conversion(conversion); }));
  }
  text_form_menu_ = &menu;
  return menu;
}

void OrlavoApp::_set_conversion(Conversion conversion) {
  const std::string name = conversion_name(conversion);
  // The default chosen while the file names none is no change: nothing is written.
  const ordered_json stored = cfg.get(CONVERSION_KEY);
  const bool unchanged = stored == ordered_json(name) || (stored.is_null() && conversion == DEFAULT_CONVERSION);
  if (!unchanged && !_save_setting(CONVERSION_KEY, name)) return;
  StatusBar& bar = desktop_.status_bar;
  const std::vector<MenuItem*> items = bar.items(*text_form_menu_);
  for (std::size_t i = 0; i < items.size() && i < CONVERSIONS.size(); ++i) {
    const bool chosen = CONVERSIONS[i].conversion == conversion;
    bar.set_item_title(*items[i], menu_mark(CONVERSIONS[i].label, chosen));
    if (chosen) set_status("繁體字形：" + std::string(CONVERSIONS[i].label));
  }
}

MenuItem& OrlavoApp::_build_fullwidth_toggle() {
  return desktop_.status_bar.item(menu_mark(FULLWIDTH_LABEL, cfg.get_bool(FULLWIDTH_PUNCTUATION_KEY, false)),
                                  [this](MenuItem& item) { _toggle_fullwidth(item); });
}

void OrlavoApp::_toggle_fullwidth(MenuItem& item) {
  const bool on = !cfg.get_bool(FULLWIDTH_PUNCTUATION_KEY, false);
  if (!_save_setting(FULLWIDTH_PUNCTUATION_KEY, on)) return;
  desktop_.status_bar.set_item_title(item, menu_mark(FULLWIDTH_LABEL, on));
  set_status(std::string("全形標點已") + (on ? "開啟" : "關閉"));
}

}  // namespace orlavo
