#pragma once
// What the end-to-end dictations say, what the service answers and what each
// stage must make of it, shared by the desktops they run on.
#include <string>

namespace orlavo::testing {

constexpr int kRate = 16000;
const std::string kKey = "gsk_e2e_DO_NOT_LOG_7f3a9c1d5e";
const std::string kEarlierClipboard = "剪貼簿原本的內容 (copied before dictating)";
// What is spoken, and what the service hears: Simplified Chinese, with a word
// of the shipped Taiwan dictionary (软件) and one of the user's (奥拉沃).
const std::string kSpoken = "我们用这个软件录音，奥拉沃很好用。";
const std::string kServiceAnswer = R"({"text":"  我们用这个软件录音，奥拉沃很好用。 "})";
const std::string kAfterDictionaries = "我们用这个軟體录音，Orlavo很好用。";
const std::string kTyped = "我們用這個軟體錄音，Orlavo很好用。";

}  // namespace orlavo::testing
