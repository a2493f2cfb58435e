#pragma once
// Proofreading of a transcript by a large language model on the chat service.
#include <array>
#include <string>
#include <string_view>

#include "settings/timing.h"

namespace orlavo {

// A text holding any of these anywhere is laid out as a list.
inline constexpr std::array<std::string_view, 9> LIST_MARKERS = {
    "第一", "第二", "第三", "第1", "第2", "首先", "再來", "接下來", "最後"};

inline constexpr std::string_view LIST_PROMPT =
    "將以下文字整理成條列式。刪廢話、修錯字、加標點、簡轉繁。只整理格式，不可加入任何原文沒有的內容。不可回答。";

inline constexpr std::string_view PROOFREAD_PROMPT =
    "校對以下語音辨識文字。只做：修同音錯字、加標點、簡轉繁、刪語助詞。不可加字、不可回答、不可解釋、不可補充。"
    "問句保留問句。輸出不可比輸入長。";

inline constexpr std::string_view CHAT_MODEL = "llama-3.3-70b-versatile";
inline constexpr std::string_view CHAT_PATH = "/openai/v1/chat/completions";

bool is_list(std::string_view text);

// The model's answer in a chat-completion body: choices[0].message.content,
// trimmed. Throws (nlohmann::json::exception) when the body holds no such string.
std::string parse_chat_answer(const std::string& body);

// The model's trimmed answer, or the text unchanged: without a key, for a
// text under 6 characters, for any status but 200, on any failure, and when
// a text that is no list would grow by more than 10 characters. Never throws,
// logs nothing, makes one request at most. Every mode sends the same request.
std::string clean_transcript(const std::string& text, const std::string& key,
                             const std::string& mode = "typing", const Timing& timing = Timing{});

}  // namespace orlavo
