#include "platform/wayland/wtype_keystroke.h"

#include <chrono>
#include <stdexcept>

#include "base/child_process.h"

namespace orlavo {

std::vector<std::string> WtypeKeystroke::command_line(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::control_shift_v: return {"wtype", "-M", "ctrl", "-M", "shift", "-k", "v", "-m", "shift", "-m", "ctrl"};
    case PasteKeys::shift_insert: return {"wtype", "-M", "shift", "-k", "Insert", "-m", "shift"};
    case PasteKeys::control_v: break;
  }
  return {"wtype", "-M", "ctrl", "-k", "v", "-m", "ctrl"};
}

SentKeystroke WtypeKeystroke::post_paste() {
  const PasteKeyChoice choice =
      choose_paste_keys(settings_ ? settings_() : PasteSettings{}, [this]() -> std::optional<FocusedWindow> {
        try {
          const std::optional<std::string> app = focused_app_ ? focused_app_() : std::nullopt;
          if (app) return FocusedWindow{*app, *app};
        } catch (const std::exception&) {
          // Not knowing the focused application is no reason not to paste.
        }
        return std::nullopt;
      });
  ChildOptions options;
  options.limit = limit_;
  // wtype sends the keys as soon as it has connected: no later moment is
  // seen from here.
  const auto first_key = std::chrono::steady_clock::now();
  const ChildResult result = run_child(command_line(choice.keys), options);
  if (result.succeeded()) return {paste_keys_description(choice, "wtype"), first_key};
  std::string why;
  switch (result.outcome) {
    case ChildResult::Outcome::failed_to_start: why = "cannot start: " + result.error; break;
    case ChildResult::Outcome::timed_out: why = "did not finish in time"; break;
    case ChildResult::Outcome::killed_by_signal: why = "ended by signal " + std::to_string(result.exit_status); break;
    default: {
      std::string said = result.errors;
      while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
      why = "failed (exit status " + std::to_string(result.exit_status) + ")" + (said.empty() ? "" : ": " + said);
    }
  }
  throw std::runtime_error("wtype: " + why);
}

}  // namespace orlavo
