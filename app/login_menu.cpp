// The switch that starts Orlavo at login. The system holds the answer, not
// config.json: the switch reads it when it is built and whenever the menu
// opens, since the user can remove the entry outside Orlavo.
#include "app/app_log.h"
#include "app/menu_mark.h"
#include "app/orlavo_app.h"

namespace orlavo {
namespace {

constexpr const char* LOGIN_LABEL = "登入時啟動";

}  // namespace

MenuItem& OrlavoApp::_build_login_switch() {
  MenuItem& item = desktop_.status_bar.item(menu_mark(LOGIN_LABEL, desktop_.login_item->enabled()),
                                            [this](MenuItem& chosen) { _toggle_login_item(chosen); });
  desktop_.status_bar.when_menu_opens([this, &item] { _show_login_item(item); });
  return item;
}

void OrlavoApp::_show_login_item(MenuItem& item) {
  desktop_.status_bar.set_item_title(item, menu_mark(LOGIN_LABEL, desktop_.login_item->enabled()));
}

void OrlavoApp::_toggle_login_item(MenuItem& item) {
  LoginItem& login = *desktop_.login_item;
  const bool turn_on = !login.enabled();
  try {
    login.set_enabled(turn_on);
    log_line(std::string("Start at login: ") + (turn_on ? "on" : "off"));
    set_status(std::string("登入時啟動已") + (turn_on ? "開啟" : "關閉"));
  } catch (const LoginItemError& error) {
    log_line(std::string("Cannot change the start at login: ") + error.what());
    set_status(std::string("⚠️ 無法") + (turn_on ? "開啟" : "關閉") + "登入時啟動");
  }
  _show_login_item(item);
}

}  // namespace orlavo
