// `orlavo-cli hotkey SPEC` run as a process: the binding and the menu text
// that the app makes of a spec, in the words of the Linux desktop.
#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/json_text.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

ChildResult hotkey_cli(std::vector<std::string> args) {
  args.insert(args.begin(), {ORLAVO_CLI, "hotkey"});
  return run_child(args);
}

TEST(HotkeyCli, PrintsTheBindingAndDisplayOfASpec) {
  testing::TempHome home;
  const std::pair<const char*, const char*> cases[] = {
      {"right_option", R"({"mods":[],"trigger":"right_option","single_mod":true,"display":"右邊 Alt"})"},
      {" Option+Shift+Space ", R"({"mods":["option","shift"],"trigger":"space","single_mod":false,"display":"Alt + Shift + 空白鍵"})"},
      {"ctrl+alt+cmd+k", R"({"mods":["cmd","ctrl","option"],"trigger":"k","single_mod":false,"display":"Ctrl + Alt + Super + K"})"},
      {"F5", R"({"mods":[],"trigger":"f5","single_mod":false,"display":"F5"})"},
      {"VK_179", R"({"mods":[],"trigger":"vk_179","single_mod":true,"display":"VK_179"})"},
      {"vk_179", R"({"mods":[],"trigger":"vk_179","single_mod":true,"display":"按鍵 vk_179"})"},
      {"vk_abc", R"({"mods":[],"trigger":null,"single_mod":false,"display":"按鍵 vk_abc"})"},
      {"right_option+space", R"({"mods":[],"trigger":"space","single_mod":false,"display":"右 Alt + 空白鍵"})"},
      {"ctrl++", R"({"mods":["ctrl"],"trigger":null,"single_mod":false,"display":"Ctrl +  + "})"},
      {"", R"({"mods":[],"trigger":null,"single_mod":false,"display":""})"},
  };
  for (const auto& [spec, printed] : cases) {
    SCOPED_TRACE(spec);
    const ChildResult result = hotkey_cli({spec});
    ASSERT_TRUE(result.succeeded()) << result.errors;
    EXPECT_EQ(result.output, std::string(printed) + "\n");
  }
}

TEST(HotkeyCli, WithoutExactlyOneSpecIsAUsageError) {
  testing::TempHome home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"f5", "f6"}}) {
    const ChildResult result = hotkey_cli(args);
    EXPECT_EQ(result.outcome, ChildResult::Outcome::exited);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.errors.find("hotkey takes one SPEC"), std::string::npos) << result.errors;
  }
}

}  // namespace
}  // namespace orlavo
