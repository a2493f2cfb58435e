// The dictation flow on the fake desktop: the record item and the hotkey
// drive the recording controller; a scripted sample source stands in for the
// microphone; the real Transcriber (with ffmpeg) talks to a local HTTP
// server; OpenCC and the dictionaries are the real ones; the insertion lands
// on the fake pasteboard.
#include "tests/app/flow_fixture.h"

namespace orlavo {
namespace {

using namespace orlavo::flow;
// First in the file: the private PulseAudio server has to be set up before
// the process makes its first PortAudio call (a start cue is one).
TEST_F(FlowTest, DictationThroughTheRealMicrophone) {
  // The guard has to be checked before anything else runs, so a machine without PulseAudio skips
  // the test before the application is built. The recording made here takes real time, unlike the
  // scripted source, whose samples arrive in one call.
  orlavo::testing::PulseMicrophone pulse(16000);
  if (!pulse) GTEST_SKIP() << "PulseAudio cannot run here: " << pulse.unavailable();
  microphone_ = nullptr;  // the default input device through PortAudio
  write_config(R"({"smart_cleanup": false})");
  start();
  service_.script({Answer::transcript("麥克風那頭說的話")});
  click_record();
  ASSERT_TRUE(app_->_recording);
  pulse.speak(speech(1.0));
  click_record();
  wait_until_idle();

  EXPECT_THAT(pasted(), ElementsAre("麥克風那頭說的話")) << pulse.server_log();
  std::smatch counted;
  const std::string text = log();
  // The amplitude may come back anywhere from 0.2800 to 0.3099: the tone is generated at 0.3,
  // which the scripted tests see as exactly 0.3000, but here it has travelled through an audio
  // server. The sample count is captured for the check below.
  ASSERT_TRUE(std::regex_search(text, counted, std::regex("Audio samples: (\\d+), amp: 0\\.(2[89]|30)\\d\\d\n"))) << text;
  // 14400 samples are 0.9 s at 16000 Hz. A tenth of the spoken second may be lost at the edges,
  // since starting and stopping the stream is not aligned with the speech.
  EXPECT_GE(std::stoi(counted[1].str()), 14400) << "most of the second spoken";
}

// Follows one dictation through each place where it leaves a trace: the pasteboard, the status
// line, the title, the cue, the request and the log. The transcript comes in Simplified and must
// leave in Traditional with the regional wording, 软件 becoming 軟體.
TEST_F(FlowTest, DictationPastesTheTraditionalTextAndReportsIt) {
  write_config(R"({"smart_cleanup": false})");
  start();
  service_.script({Answer::transcript("我们今天讨论软件开发的进度")});
  dictate(speech());

  EXPECT_THAT(pasted(), ElementsAre("我們今天討論軟體開發的進度"));
  EXPECT_EQ(status(), "上次：我們今天討論軟體開發的進度");
  EXPECT_EQ(bar_.item_title(*app_->record_item), "按快捷鍵開始錄音");
  const std::vector<std::string> titles = bar_.title_history();
  // Titles from the start-up are cut off by beginning at the first recording title. The ticker may
  // add elapsed-time titles in between, so the length is only bounded from below and the last two
  // titles are addressed from the end.
  const std::vector<std::string> flow(std::find(titles.begin(), titles.end(), "🔴"), titles.end());
  ASSERT_GE(flow.size(), 3u);
  EXPECT_EQ(flow.back(), ICON_READY);
  EXPECT_EQ(flow[flow.size() - 2], "⏳");
  // The end cue is played on a thread of its own and may come after the idle title, so it is
  // polled for and not compared at once.
  EXPECT_TRUE(eventually([&] { return cues() == 1; }));
  // These texts are replaced within the same dictation, so reading the item afterwards would miss
  // them; the recording status bar keeps them.
  EXPECT_THAT(bar_.item_titles(), ::testing::IsSupersetOf({"⬛ 停止錄音", "狀態：辨識中..."}));
  EXPECT_THAT(bar_.item_titles(), Not(::testing::Contains("狀態：整理中...")));

  ASSERT_EQ(service_.request_count(), 1u) << "no cleanup request while the switch is off";
  const auto request = service_.requests()[0];
  EXPECT_EQ(request.path, TRANSCRIPTIONS);
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);

  const std::string text = log();
  // Adjacent literals pin lines that must follow each other directly, and the one free gap lies
  // between the duration line and the run's header, where other log lines may fall. One second at
  // 16000 Hz gives the 16000 samples. The result and the condition still show Simplified text, and
  // the paste line shows the converted one.
  const std::regex order(
      "\n\\[\\d\\d:\\d\\d:\\d\\d\\] _start_rec called\\. recording=False, processing=False, ready=True\n"
      "\\[\\d\\d:\\d\\d:\\d\\d\\] Recording started \\(max 5min\\)\n"
      "\\[\\d\\d:\\d\\d:\\d\\d\\] _stop_rec called\\. recording=True\n"
      "\\[\\d\\d:\\d\\d:\\d\\d\\] Recording duration: \\d+\\.\\ds\n"
      "(.|\n)*"
      "\n--- \\d\\d:\\d\\d:\\d\\d ---\n"
      "Audio samples: 16000, amp: 0\\.3000\n"
      "Transcribe result: \\[我们今天讨论软件开发的进度\\]\n"
      "Check condition: text='我们今天讨论软件开发的进度', startswith_bracket=False\n"
      "After apply_dict: \\[.*\\]\n"
      "Calling paste_text with: \\[我們今天討論軟體開發的進度\\]\n");
  EXPECT_TRUE(std::regex_search(text, order)) << text;
  EXPECT_THAT(text, Not(HasSubstr("After clean_transcript")));
}

// FlowTest already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time. The parameter says whether the
// session report arrives after the application was built.
class CannotPasteFlowTest : public FlowTest, public ::testing::WithParamInterface<bool> {};

// The desktop says so at start, or once it has chosen its methods after
// the application was built (the portals answer late).
TEST_P(CannotPasteFlowTest, OnADesktopThatCannotPasteTheTextWaitsOnTheClipboardAndTheStatusLineSaysSo) {
  const bool chosen_later = GetParam();
  write_config(R"({"smart_cleanup": false})");
  SessionReport chosen;
  chosen.paste_hint = "此桌面不支援模擬按鍵：文字已複製，請按 Ctrl+V 貼上";
  // The late report has to be in place before start(), because the application is built from
  // desktop_. The shared pointer lets the test deliver through it afterwards.
  if (chosen_later) desktop_.session.later = std::make_shared<LateSessionReport>();
  else desktop_.session = chosen;
  // With the keystroke failing, the text is still put on the pasteboard first. That is why the
  // checks below find no paste but do find the text there, left in place and not replaced by the
  // earlier content.
  fake_.paste_keystroke.fail(true);
  start();
  if (chosen_later) desktop_.session.later->deliver(chosen);
  service_.script({Answer::transcript("我们今天讨论软件开发的进度")});
  dictate(speech());

  EXPECT_TRUE(pasted().empty());
  EXPECT_THAT(fake_.pasteboard.content(),
              ElementsAre(ElementsAre(::testing::Pair(fake::kPlainTextType, "我們今天討論軟體開發的進度"))));
  EXPECT_EQ(status(), "此桌面不支援模擬按鍵：文字已複製，請按 Ctrl+V 貼上");
  EXPECT_THAT(log(), HasSubstr("Paste: all methods failed"));
}

INSTANTIATE_TEST_SUITE_P(SaidAtStartOrOnceChosen, CannotPasteFlowTest, ::testing::Bool());

// Here the late report is never delivered, which is a different case from a desktop known to be
// unable to paste: the clipboard stays untouched as well, and the text can be had only from the
// submenu of recent dictations.
TEST_F(FlowTest, ADictationDoneBeforeTheDesktopHasChosenHowToPasteIsKeptNotPasted) {
  write_config(R"({"smart_cleanup": false})");
  desktop_.session.later = std::make_shared<LateSessionReport>();
  start();
  service_.script({Answer::transcript("桌面還在啟動")});
  dictate(speech());

  EXPECT_THAT(pasted(), IsEmpty());
  EXPECT_TRUE(fake_.pasteboard.content().empty()) << "nothing touched the clipboard";
  EXPECT_EQ(status(), "狀態：桌面入口還沒回應，未貼上（可從「最近的聽寫」複製）");
  EXPECT_THAT(bar_.submenu_titles(*bar_.top_item("最近的聽寫")), ::testing::Contains("桌面還在啟動"));
  EXPECT_THAT(log(), HasSubstr("] Not pasted: the desktop's methods are not chosen yet"));
}

TEST_F(FlowTest, CleanupOnSendsTheCorrectedTextToTheChatServiceAndPastesItsAnswer) {
  start();  // "smart_cleanup" defaults to on
  app_->_mode.set("meeting");
  // The answers are used in the order of the requests, so the transcription takes the first and
  // the cleanup the second. Swapping them would feed a chat reply to the transcription.
  service_.script({Answer::transcript("那个我们明天开会讨论一下吧"), Answer::chat("我们明天开会讨论。")});
  dictate(speech());

  ASSERT_EQ(service_.request_count(), 2u);
  const auto chat = service_.requests()[1];
  EXPECT_EQ(chat.path, CHAT);
  // The request must carry the transcript still in Simplified. Converting before the cleanup would
  // show up here as Traditional text in the body.
  EXPECT_THAT(chat.body, HasSubstr(R"("content":"那个我们明天开会讨论一下吧")")) << "converted only after the cleanup";
  EXPECT_THAT(pasted(), ElementsAre("我們明天開會討論。"));
  EXPECT_EQ(status(), "上次：我們明天開會討論。");
  EXPECT_THAT(bar_.item_titles(), ::testing::Contains("狀態：整理中..."));
  EXPECT_THAT(log(), HasSubstr("After clean_transcript: [我们明天开会讨论。]\nCalling paste_text with: [我們明天開會討論。]\n"));
}

// The gate is 0.3 s, which is 0.3 * 16000 = 4800 samples: 4799 are dropped and 4800 are sent. Both
// sides are tested, so moving the limit by a single sample fails one of them.
TEST_F(FlowTest, LengthGateAt16000HzDropsFewerThan4800Samples) {
  write_config(R"({"smart_cleanup": false})");
  start();
  // A standing answer and not a scripted one: if a dropped recording were sent after all, it would
  // succeed and be caught by the request count.
  service_.set_fallback(Answer::transcript("這是一段夠長的錄音"));
  for (const size_t count : {size_t{4799}, size_t{0}}) {
    SCOPED_TRACE(count);
    const std::string before = status();
    const size_t cues_before = cues();
    const std::vector<float> half = speech(0.5);
    // The half second holds 8000 samples, cut here to the count under test. With zero, record()
    // delivers nothing at all, which covers a recording that is stopped before the first samples
    // arrive.
    record(std::vector<float>(half.begin(), half.begin() + static_cast<long>(count)));
    // Checked without waiting, because the stop itself decides to drop the recording: no run is
    // started, so the title goes straight back to ready.
    EXPECT_EQ(bar_.title(), ICON_READY);
    EXPECT_EQ(status(), before) << "the status line stays as it was";
    EXPECT_TRUE(eventually([&] { return cues() == cues_before + 1; })) << "the end cue still plays";
  }
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_THAT(log(), HasSubstr("] Audio too short or None\n"));

  // The size is asserted as well, so that a change in how the tone rounds its length cannot
  // quietly move this case off the boundary.
  const std::vector<float> enough = speech(0.3);
  ASSERT_EQ(enough.size(), 4800u);
  dictate(enough);
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_THAT(pasted(), ElementsAre("這是一段夠長的錄音"));
}

// `count` samples at `level` at the start of one second, silence after them.
std::vector<float> burst(float level, size_t count) {
  std::vector<float> samples(16000, 0.0f);
  // The sign alternates, so the peak is exactly `level` while the RMS is level * sqrt(count /
  // 16000). The two thresholds can thus be approached separately through `level` and `count`.
  for (size_t i = 0; i < count; ++i) samples[i] = (i % 2 ? level : -level);
  return samples;
}

// A recording is dropped when its peak is below 0.02 or its RMS is below 0.005, and a value
// exactly on a threshold is still sent. Each rejected burst misses just one of the two limits, so
// neither check can hide the absence of the other.
TEST_F(FlowTest, SilenceGateThresholdsAreStrict) {
  write_config(R"({"smart_cleanup": false})");
  start();
  service_.set_fallback(Answer::transcript("聲音夠大的錄音內容"));
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool sent;
    const char* logged;
  };
  // The log rounds to four decimals, so a rejected value can look equal to its threshold: 999
  // samples give 0.02 * sqrt(999 / 16000) = 0.0049975, printed as 0.0050. With 2000 samples the
  // RMS is about 0.0071, well above its limit, which leaves the peak as the only reason to reject.
  const float peak = 0.02f;
  // 1000 of 16000 samples at 0.02 give an RMS of exactly 0.02 / 4 = 0.005.
  const std::vector<Case> cases = {
      {"peak and RMS exactly at the thresholds", burst(peak, 1000), true, nullptr},
      {"RMS just under 0.005", burst(peak, 999), false, "amp=0.0200, rms=0.0050"},
      {"peak just under 0.02", burst(std::nextafter(peak, 0.0f), 2000), false, "amp=0.0200, rms=0.0071"},
      {"silence", std::vector<float>(16000, 0.0f), false, "amp=0.0000, rms=0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, because the service counts over the whole test.
    const size_t requests = service_.request_count();
    dictate(c.samples);
    EXPECT_EQ(service_.request_count(), requests + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(status(), "上次：聲音夠大的錄音內容");
    } else {
      EXPECT_EQ(status(), "狀態：未偵測到語音");
      // The log is read as a whole, earlier cases included. The check stays meaningful because the
      // rejected cases differ in their printed figures.
      EXPECT_THAT(log(), HasSubstr(std::string("] Audio too quiet (") + c.logged +
                                   "), skipping to prevent hallucination\n"));
    }
  }
}

TEST(HallucinationScreen, DiscardsInventedPhrasesAndKeepsSentencesThatOpenLikeThem) {
  // The cases separate two kinds of pattern. Short words such as "you", "Music" or "Thank you"
  // must make up the whole text apart from case, surrounding space and punctuation, while longer
  // phrases such as "Thanks for watching" match as an opening with anything after them. A new
  // pattern of the second kind needs a counterexample from real speech here.
  const std::vector<std::pair<std::string, bool>> cases = {
      // What Whisper writes for silence.
      {"Thank you.", true},
      {"you", true},
      {"Bye!", true},
      {"  \n\tTHANK YOU!!", true},
      {"\u3000Music\u3000", true},  // ideographic spaces around it
      {"Thanks for watching!", true},
      {"thanks for watching, see you next time", true},
      {"Please subscribe to my channel", true},
      {"bye bye", true},
      {"...嗯", true},
      {"♪♪", true},
      {"字幕由Amara.org社区提供", true},
      {"字幕由某某提供", true},
      {"請訂閱我的頻道", true},
      // Simplified hallucinations, screened as their Traditional forms are.
      {"谢谢观看", true},
      {"感谢收看", true},
      {"请订阅我的频道", true},
      // No pattern covers it, in either script.
      {"请不吝点赞 订阅 转发", false},
      {"請不吝點讚 訂閱 轉發", false},
      // Real speech that opens like a pattern.
      {"YouTube 上面有一個很好的影片", false},
      {"Thank you for your help with the report", false},
      {"Music festival 下週開始", false},
      {"Your order is ready", false},
      {"you know what I mean", false},
      {"bye, see you", false},
      {"Subscribers grew this year", false},
      // A pattern inside the text, error texts and ordinary Chinese.
      {"我想說 thank you", false},
      {"今天的字幕", false},
      {"[辨識失敗: timeout]", false},
      {"好的", false},
      {"谢谢大家今天来开会", false},
      {"我们明天再讨论这个问题。", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_hallucination(text), expected) << text;
}

TEST(LastResultStatus, CutsAfterSixtyCodePoints) {
  // Thirty one-byte and thirty three-byte characters make 60 code points in 120 bytes. A limit
  // that counted bytes would cut this string, and one that cut in the middle of a character would
  // leave broken UTF-8. The lambda is needed because the repeating string constructor takes a
  // single char.
  const std::string sixty = std::string(30, 'a') + [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "字";
    return s;
  }();
  EXPECT_EQ(last_result_status(sixty), "上次：" + sixty);
  // The sixty-first code point is dropped and replaced by the dots, so a shortened text keeps its
  // first 60 characters in full.
  EXPECT_EQ(last_result_status(sixty + "尾"), "上次：" + sixty + "...");
  EXPECT_EQ(last_result_status(""), "上次：");
}

// Two reasons keep a text from being pasted. An empty one, whether it came empty or was emptied by
// the hallucination screen, gives the fixed "nothing recognised" status; one that opens with a
// bracket counts as an error message and is shown as it is, even when it came from the service as
// a transcript.
TEST_F(FlowTest, HallucinationAndErrorTextsAreShownAndNothingIsPasted) {
  write_config(R"({"smart_cleanup": false})");
  start();
  struct Case {
    Answer answer;
    const char* status;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {Answer::transcript("THANKS FOR WATCHING!"), "狀態：未辨識到文字",
       "Filtered hallucination: [THANKS FOR WATCHING!]\nSKIPPED paste: text is empty\n"},
      {Answer::transcript("谢谢观看"), "狀態：未辨識到文字", "Filtered hallucination: [谢谢观看]\n"},
      {Answer::transcript(""), "狀態：未辨識到文字",
       "Check condition: text='', startswith_bracket=N/A\nSKIPPED paste: text is empty\n"},
      {Answer::json(401, R"({"error": {"message": "Invalid API Key"}})"), "[API Key 無效，請重新設定]",
       "SKIPPED paste: text starts with '[', treated as error msg\n"},
      {Answer::transcript("[笑聲] 大家好"), "[笑聲] 大家好",
       "startswith_bracket=True\nSKIPPED paste: text starts with '[', treated as error msg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Scripted inside the loop, so that each dictation gets the answer of its own case.
    service_.script({c.answer});
    dictate(speech());
    EXPECT_EQ(status(), c.status);
    EXPECT_THAT(log(), HasSubstr(c.logged));
  }
  EXPECT_THAT(pasted(), IsEmpty());
  // This looks at what was ever written to the pasteboard, so a text that was put there and then
  // restored would also be noticed.
  EXPECT_THAT(fake_.pasteboard.strings_set(), IsEmpty());
}

TEST_F(FlowTest, TheChosenConversionAndPunctuationReachThePasteAndSpeechLikeAPhraseIsKept) {
  // Unlike the other tests this one sets a conversion and turns the punctuation on, so the ASCII
  // comma and full stop of the transcript must come out as full-width ones.
  write_config(R"({"smart_cleanup": false, "conversion": "s2twp", "fullwidth_punctuation": true})");
  start();
  // The text opens with "You", which the hallucination screen must not take for the lone word
  // "you", and it holds words on which the regional dictionary and the conversion disagree.
  service_.script({Answer::transcript("YouTube 上面有一个很好的视频,里面的光标移到端口.")});
  dictate(speech());

  // The regional dictionary's 游標 and 連接埠 stay as it wrote them; s2twp alone writes 遊標 and 連線埠.
  const std::string expected = "YouTube 上面有一個很好的影片，裡面的游標移到連接埠。";
  EXPECT_THAT(pasted(), ElementsAre(expected));
  EXPECT_EQ(status(), "上次：" + expected);
  EXPECT_THAT(log(), HasSubstr("Calling paste_text with: [" + expected + "]\n"));
}

TEST_F(FlowTest, AFailingStepIsReportedWithItsKindMessageAndStage) {
  write_config(R"({"smart_cleanup": false})");
  start();
  // A regular file where the temporary directory belongs: the WAV file of the
  // attempt cannot be written.
  const fs::path blocked = temp_home.tmp() / "not-a-directory";
  write_file(blocked, "");
  // Set only after start(), so the application comes up normally and the failure falls into the
  // transcription. The variable gets its old value back at the end of the scope.
  ScopedEnv tmpdir("TMPDIR", blocked.string());
  dictate(speech());

  const std::string text = log();
  std::smatch found;
  // The kind and the message are captured and not spelled out, since the wording comes from the
  // system. The status line is then compared with the logged message, cut to 40 code points.
  ASSERT_TRUE(std::regex_search(text, found, std::regex("ERROR: (\\S+): (.*)\n  in stage: transcribe\n"))) << text;
  EXPECT_EQ(status(), "狀態：辨識失敗 - " + first_code_points(found[2].str(), 40));
  EXPECT_THAT(pasted(), IsEmpty());
}

// The run itself, outside the application, for failures no stage produces.
TEST_F(FlowTest, ProcessingRunCatchesOrdinaryAndOtherFailures) {
  // No application is built in this test, so the directory is made here before the run writes the
  // log lines that are read back below.
  ensure_config_dir();
  ConfigRecord cfg;
  cfg.set("smart_cleanup", false);
  Transcriber transcriber("whisper-large-v3-turbo", "zh");
  service_.set_fallback(Answer::transcript("這段文字會出問題"));
  struct Case {
    std::function<Dictionary()> dictionary;
    std::function<void(const std::string&)> paste;
    std::string status;
    std::string logged;
  };
  // The first case throws a standard exception, which can be reported with its type, message and
  // stage. The second throws an int, which a handler for std::exception would let through; it
  // needs the catch-all and gets a status without any message.
  const std::vector<Case> cases = {
      {[]() -> Dictionary { throw std::runtime_error("dictionary gone"); }, [](const std::string&) {},
       "狀態：辨識失敗 - dictionary gone", "ERROR: std::runtime_error: dictionary gone\n  in stage: dictionaries\n"},
      {[] { return Dictionary{}; }, [](const std::string&) { throw 42; }, "狀態：辨識異常中斷",
       "] CRITICAL ERROR in _process: int: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A run reports its progress through the same sink, so all texts are collected and only the
    // last one is compared.
    std::vector<std::string> statuses;
    const RunInputs inputs{transcriber, cfg, c.dictionary, [] { return std::string("typing"); }, Timing{}};
    const RunSink sink{[&](const std::string& text) { statuses.push_back(text); }, c.paste};
    // The application runs this function on a separate thread, where an escaping exception would
    // end the whole process. Not throwing is therefore part of its contract.
    EXPECT_NO_THROW(process_recording(speech(), inputs, sink));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), c.status);
    EXPECT_THAT(log(), HasSubstr(c.logged));
  }
}

TEST_F(FlowTest, AFailingLogNeverKeepsARecordingFromBeingStopped) {
  write_config(R"({"smart_cleanup": false})");
  start();
  service_.set_fallback(Answer::transcript("紀錄寫不進去也要能停"));
  click_record();
  ASSERT_TRUE(app_->_recording);
  // A directory where debug.log belongs: every append fails from now on.
  fs::remove(paths().DEBUG_LOG);
  // The regular file has to be removed first, as a directory cannot take the name while it exists.
  // The checks from here on use the flags, the status and the pasteboard, because the log can no
  // longer tell anything.
  fs::create_directory(paths().DEBUG_LOG);
  ASSERT_TRUE(microphone_->deliver(speech()));
  click_record();

  EXPECT_FALSE(app_->_recording);
  wait_until_idle();
  EXPECT_EQ(status(), "上次：紀錄寫不進去也要能停") << "the dictation still ends normally";
  EXPECT_THAT(pasted(), ::testing::ElementsAre("紀錄寫不進去也要能停"));
  EXPECT_EQ(bar_.item_title(*app_->record_item), "按快捷鍵開始錄音");
}

// Timings whose watchdog is `watchdog` whatever the recording's length: the
// uploads' allowance on top of it is made negligible.
Timing with_watchdog(Timing timing, Seconds watchdog) {
  timing.watchdog = watchdog;
  // At this rate a megabyte takes 8 microseconds, so the limit stays at `watchdog` for any
  // recording made in these tests.
  timing.transcribe_uplink_bits_per_s = 1e12;
  return timing;
}

TEST_F(FlowTest, AWatchdogThatFiredKeepsTheLateTextOutOfTheWindow) {
  write_config(R"({"smart_cleanup": false})");
  start(with_watchdog(fast_timing(), 1s));
  // The answer comes 2.5 s after the request while the watchdog fires after 1 s. That leaves about
  // 1.5 s in which the time-out status can be seen before the late result replaces it.
  service_.script({Answer::transcript("慢慢來的辨識結果", 2.5s)});
  // record() and not dictate(): the test has to look at the state while the request is still open,
  // without first waiting for idle.
  record(speech());

  ASSERT_TRUE(eventually([&] { return status() == "狀態：辨識逾時，請重試"; })) << log();
  // The controller is idle again although the transcription thread is still waiting for its
  // answer. A new recording could start now.
  EXPECT_FALSE(app_->_processing);
  EXPECT_EQ(bar_.title(), ICON_READY);
  EXPECT_TRUE(eventually([&] { return cues() == 2; })) << "the end cue and the watchdog's";
  EXPECT_THAT(log(), HasSubstr("] TIMEOUT: processing forcibly reset after 1s\n"));

  ASSERT_TRUE(eventually([&] { return status() == "狀態：辨識逾時後才完成，未貼上（可從「最近的聽寫」複製）"; }))
      << log();
  // Once the threads have ended no paste can follow, which makes the empty pasteboard below a
  // final result and not merely an early look.
  ASSERT_TRUE(app_->wait_for_background_threads(10s));
  EXPECT_THAT(pasted(), IsEmpty()) << "the user has moved on since the time-out";
  EXPECT_THAT(bar_.submenu_titles(*bar_.top_item("最近的聽寫")), ::testing::Contains("慢慢來的辨識結果"));
  EXPECT_THAT(log(), HasSubstr("] Not pasted: the run ended after its watchdog had fired"));
  EXPECT_EQ(bar_.title(), ICON_READY);
}

// Seconds counted from the hand-off of A: its watchdog is due at 3, B is handed off at about 1.5,
// B's answer comes at 3.75 and B's own watchdog is due at 4.5 or later. A watchdog that looked
// only at whether some run is going on would end B at 3.
TEST_F(FlowTest, AWatchdogWatchesOnlyItsOwnRun) {
  write_config(R"({"smart_cleanup": false})");
  const Timing timing = with_watchdog(fast_timing(), 3s);
  start(timing);

  // Run A ends at once, whatever the machine's speed: its WAV file cannot
  // be written (a regular file where the temporary directory belongs).
  const fs::path blocked = temp_home.tmp() / "not-a-directory";
  write_file(blocked, "");
  // Taken before the recording starts, so A's watchdog fires slightly later than this time plus 3
  // s. The 0.75 s added to the answer's time absorbs that.
  const auto handoff_a = std::chrono::steady_clock::now();
  {
    // The inner scope ends before B begins, so B finds a usable temporary directory again.
    ScopedEnv tmpdir("TMPDIR", blocked.string());
    dictate(speech());
  }
  ASSERT_THAT(status(), ::testing::StartsWith("狀態：辨識失敗 - "));
  // B is handed off a while later, and answered after A's watchdog would
  // have fired but well before B's own.
  std::this_thread::sleep_until(handoff_a + 1.5s);
  const auto a_watchdog = handoff_a + timing.watchdog;
  Answer late = Answer::transcript("第二段要等比較久");
  // Sleeping until a fixed point in time, not for a duration, keeps B's answer behind A's watchdog
  // however long B took to reach the service.
  late.before_answer = [a_watchdog] { std::this_thread::sleep_until(a_watchdog + 0.75s); };
  service_.script({late});
  record(speech());
  // B must be running well before A's watchdog is due at 3 s, otherwise the test would pass
  // without having tested the overlap. A slow machine skips it instead.
  if (std::chrono::steady_clock::now() > handoff_a + 2.25s)
    GTEST_SKIP() << "the machine is too slow for this timeline: B was handed off too late";

  ASSERT_TRUE(eventually([&] { return pasted().size() == 1; })) << log();
  EXPECT_EQ(pasted()[0], "第二段要等比較久");
  EXPECT_TRUE(eventually([&] { return status() == "上次：第二段要等比較久"; }));
  EXPECT_THAT(log(), Not(HasSubstr("TIMEOUT"))) << "A's watchdog fired during B";
  app_.reset();  // waits for the cue threads
  EXPECT_EQ(cues(), 2u) << "two end cues and no watchdog cue";
}

// The desktop's hold against being slowed down (App Nap on macOS): what
// paste each hold saw when it was let go, by the order the holds were made.
struct Holds {
  // Guards both fields below. Holds are made by the thread that starts a recording but may be let
  // go by the thread of the run.
  std::mutex mutex;
  int live = 0;
  std::vector<std::size_t> pasted_at_release;
};

TEST_F(FlowTest, TheDesktopsHoldLastsFromTheRecordingsStartUntilItsTextIsPasted) {
  write_config(R"({"smart_cleanup": false})");
  auto holds = std::make_shared<Holds>();
  // Set before start(), since the application is built from desktop_. The hold is a shared pointer
  // whose deleter records the release, so what counts is the moment the last copy goes, wherever
  // that happens.
  desktop_.session.keep_responsive = [this, holds] {
    std::lock_guard lock(holds->mutex);
    ++holds->live;
    // The int is only a token that makes the pointer non-null. As the type is erased to void, the
    // deleter has to cast it back before deleting.
    return std::shared_ptr<void>(new int(0), [this, holds](void* made) {
      delete static_cast<int*>(made);
      std::lock_guard lock(holds->mutex);
      --holds->live;
      holds->pasted_at_release.push_back(pasted().size());
    });
  };
  const auto live = [&] {
    std::lock_guard lock(holds->mutex);
    return holds->live;
  };
  start();
  service_.script({Answer::transcript("第一段話")});

  click_record();
  EXPECT_EQ(live(), 1) << "held from the start of the recording";
  ASSERT_TRUE(microphone_->deliver(speech()));
  click_record();
  // Only the release is waited for; the paste is then checked at once. If the hold were let go
  // before the paste, that check could fail here, and the count stored at the release would show
  // it in any case.
  ASSERT_TRUE(eventually([&] { return live() == 0; }));
  EXPECT_THAT(pasted(), ElementsAre("第一段話"));

  // 100 samples are far below the 4800 the length gate asks for, so no run takes over the hold and
  // it must be gone when the stop returns.
  const std::vector<float> too_short(100, 0.3f);
  record(too_short);
  EXPECT_EQ(live(), 0) << "a recording dropped at its stop lets go at once";

  std::lock_guard lock(holds->mutex);
  // Both entries are 1: the first hold ended after the first paste, and the second ended with no
  // further paste.
  EXPECT_EQ(holds->pasted_at_release, (std::vector<std::size_t>{1, 1}))
      << "the first hold was let go only after its text was pasted";
}

TEST_F(FlowTest, HotkeyIsIgnoredDuringARunButTheRecordItemStartsANewRecording) {
  write_config(R"({"smart_cleanup": false, "hotkey": "right_option"})");
  start();
  // The delay of one second keeps the run going while the hotkey and the record item are tried.
  service_.script({Answer::transcript("先前那一段的文字", 1s)});
  record(speech());
  ASSERT_TRUE(app_->_processing);

  const KeyIdentity right_option = NamedKey{Key::RightOption};
  ASSERT_TRUE(fake_.key_listener.press(right_option));
  fake_.key_listener.release(right_option);
  EXPECT_FALSE(app_->_recording) << "the hotkey does nothing while a run goes on";
  EXPECT_EQ(bar_.title(), "⏳");

  // The history's size before the click is the index of the first title that the click causes.
  // Ready must come before the recording title, as the old run is taken off the display first.
  const size_t before = bar_.title_history().size();
  click_record();
  EXPECT_TRUE(app_->_recording);
  // The flag describes the run the controller is still following, and the new recording has
  // replaced it. The earlier run goes on in the background and still pastes its text, as checked
  // below.
  EXPECT_FALSE(app_->_processing);
  const std::vector<std::string> titles = bar_.title_history();
  ASSERT_GE(titles.size(), before + 2);
  EXPECT_EQ(titles[before], ICON_READY);
  EXPECT_EQ(titles[before + 1], "🔴");

  // The earlier run ends during the new recording; the ticker takes the title back.
  ASSERT_TRUE(eventually([&] { return status() == "上次：先前那一段的文字"; }));
  EXPECT_THAT(pasted(), ElementsAre("先前那一段的文字"));
  // The prefix matches the first ten seconds of a recording, so the check does not depend on which
  // second the ticker has reached.
  EXPECT_TRUE(eventually([&] { return bar_.title().starts_with("🔴 0:0"); }));
  EXPECT_TRUE(app_->_recording);

  // The hotkey stops the new recording.
  ASSERT_TRUE(fake_.key_listener.press(right_option));
  EXPECT_FALSE(app_->_recording);
  EXPECT_EQ(bar_.title(), ICON_READY);
}

TEST_F(FlowTest, CountdownThenAutoStopHandsTheRecordingOn) {
  write_config(R"({"smart_cleanup": false})");
  Timing timing = fast_timing();
  // Three seconds stand in for the limit, yet the texts checked below still speak of five minutes:
  // they are fixed and do not follow this value.
  timing.recording_limit = 3s;
  timing.countdown_from = 2s;
  start(timing);
  // The answer is held back for half a second so that the auto-stop's status can be seen before
  // the result overwrites it.
  service_.script({Answer::transcript("錄到上限的一段話", 0.5s)});
  click_record();
  ASSERT_TRUE(microphone_->deliver(speech()));

  ASSERT_TRUE(eventually([&] { return status() == "已自動停止（上限 5 分鐘）"; })) << log();
  EXPECT_FALSE(app_->_recording);
  const std::vector<std::string> items = bar_.item_titles();
  // A text that never appeared gives end(), so the comparison that has it on the left fails. The
  // chain below thereby checks presence as well as order.
  const auto first = [&](const std::string& text) { return std::find(items.begin(), items.end(), text); };
  EXPECT_TRUE(first("⚠️ 剩餘 3 秒") == items.end()) << "the countdown starts at 2 s remaining";
  EXPECT_TRUE(first("⚠️ 剩餘 2 秒") < first("⚠️ 剩餘 1 秒"));
  EXPECT_TRUE(first("⚠️ 剩餘 1 秒") < first("狀態：辨識中..."));
  EXPECT_TRUE(first("狀態：辨識中...") < first("已自動停止（上限 5 分鐘）"));
  const std::vector<std::string> titles = bar_.title_history();
  EXPECT_THAT(titles, ::testing::IsSupersetOf({"🔴 0:00", "🔴 0:01", "🔴 0:02"}));
  EXPECT_THAT(titles, Not(::testing::Contains("🔴 0:03")));

  const std::string text = log();
  const size_t auto_stop = text.find("] Auto-stop: reached 5 min limit\n");
  ASSERT_NE(auto_stop, std::string::npos) << text;
  EXPECT_LT(auto_stop, text.find("] _stop_rec called. recording=True\n"));

  wait_until_idle();
  EXPECT_THAT(pasted(), ElementsAre("錄到上限的一段話"));
  EXPECT_EQ(status(), "上次：錄到上限的一段話");
}

TEST_F(FlowTest, AnAutoStopWhoseThreadsCannotStartLeavesTheControllerIdleAndUsable) {
  write_config(R"({"smart_cleanup": false, "hotkey": "right_option"})");
  Timing timing = fast_timing();
  timing.recording_limit = 1s;
  start(timing);
  click_record();
  ASSERT_TRUE(microphone_->deliver(speech()));
  // The stop cue and the processing run, both started by the auto-stop timer's thread.
  app_->fail_thread_starts_for_testing(2);

  // Both conditions are polled together, because the timer's thread clears the flag and sets the
  // title at different moments. Checking the title right after the flag could catch the state in
  // between.
  ASSERT_TRUE(eventually([&] { return !app_->_recording && bar_.title() == ICON_READY; })) << log();
  EXPECT_FALSE(app_->_processing) << "no run started, so none may be marked as going on";
  // Shown, then followed by the auto-stop's own text.
  EXPECT_THAT(bar_.item_titles(), ::testing::Contains("⚠️ 無法開始辨識，請重試"));
  EXPECT_THAT(log(), HasSubstr("Cannot start the processing run: "));
  EXPECT_EQ(service_.request_count(), 0u);

  // The hotkey is heard again: the next dictation goes through.
  service_.script({Answer::transcript("之後的一句話")});
  // Each dictation takes two full keystrokes, the first to start and the second to stop. The
  // release in between is needed for the second press to count as a new one.
  const KeyIdentity right_option = NamedKey{Key::RightOption};
  ASSERT_TRUE(fake_.key_listener.press(right_option));
  fake_.key_listener.release(right_option);
  ASSERT_TRUE(app_->_recording);
  ASSERT_TRUE(microphone_->deliver(speech()));
  ASSERT_TRUE(fake_.key_listener.press(right_option));
  fake_.key_listener.release(right_option);
  wait_until_idle();
  EXPECT_THAT(pasted(), ElementsAre("之後的一句話"));
}

TEST_F(FlowTest, StopWhileIdleAndStartWhileRecordingOnlyLog) {
  start();
  const std::string idle_status = status();
  const size_t idle_titles = bar_.title_history().size();
  // Called directly, because the record item would start a recording when idle and never ask for a
  // stop.
  app_->_stop_rec();
  EXPECT_THAT(log(), HasSubstr("] _stop_rec called. recording=False\n"));
  EXPECT_EQ(bar_.title_history().size(), idle_titles);
  EXPECT_EQ(status(), idle_status);

  click_record();
  // Again past the record item, which would stop the recording. The single opened stream below
  // proves that the second start left the microphone alone.
  app_->_start_rec();
  EXPECT_THAT(log(), HasSubstr("\n\n[")) << "an empty line before every start";
  EXPECT_THAT(log(), HasSubstr("] _start_rec called. recording=True, processing=False, ready=True\n"));
  EXPECT_EQ(microphone_->streams_opened(), 1u);
  EXPECT_TRUE(app_->_recording);
}

TEST_F(FlowTest, StartWithoutAKeyChangesNothingButTheLog) {
  ::unsetenv("GROQ_API_KEY");
  // The fixture's constructor has already put a key into the environment and the cache. Removing
  // the variable is not enough; the cache has to be read again before the application is built.
  init_key_cache_from_environment();
  // start() cannot be used here, as it waits for the ready title and would report a failure when
  // none comes.
  app_ = std::make_unique<OrlavoApp>(desktop_, fast_timing(), microphone_);
  ASSERT_TRUE(bar_.wait_for_title([](const std::string& t) { return t == ICON_NO_KEY; }, 10.0));
  click_record();
  EXPECT_FALSE(app_->_recording);
  EXPECT_EQ(status(), STATUS_NO_KEY);
  EXPECT_EQ(bar_.title(), ICON_NO_KEY);
  EXPECT_EQ(microphone_->streams_opened(), 0u);
  EXPECT_THAT(log(), HasSubstr("] _start_rec called. recording=False, processing=False, ready=False\n"));
}

// The microphone fails at one step of a recording. Each recording ends in
// the idle state with its reason readable, and the next dictation goes through.
TEST_F(FlowTest, ARecorderThatFailsLeavesTheControllerIdleAndUsable) {
  write_config(R"({"smart_cleanup": false})");
  struct Case {
    const char* name;
    const char* failing;          // the microphone's step that throws
    const char* shown;            // the status line from then on; nullptr: as it was
    bool started;                 // whether the stream delivers samples
    std::vector<std::string> calls;
    std::vector<std::string> logged, not_logged;
    size_t end_cues;
  };
  const std::vector<Case> cases = {
      {"cannot be opened", "open", "⚠️ 無法開啟麥克風：scripted open failure", false,
       {"open:16000 failed"},
       {"] recorder.start() error: scripted open failure\n", "] Audio too short or None\n"},
       {"Recording started", "recorder.stop() error"}, 1},
      {"opens but cannot start", "start", "⚠️ 無法開啟麥克風：scripted start failure", false,
       {"open:16000", "start failed", "stop: stream is stopped", "close"},
       {"] recorder.start() error: scripted start failure\n", "] Audio too short or None\n"},
       {"Recording started", "recorder.stop() error"}, 1},
      {"fails to stop: the recording is lost quietly", "stop", nullptr, true,
       {"open:16000", "start", "stop failed"},  // the stream stays as the failed stop left it
       {"Recording started", "] recorder.stop() error: scripted stop failure\n"},
       {"Audio too short or None"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old application goes before its microphone is replaced. Each case then begins with an
    // empty call history and no failure left armed.
    app_.reset();
    microphone_ = std::make_shared<ScriptedAudioInput>();
    start();
    // The log, the cues, the pastes and the requests outlive the application, so each case is
    // measured against its own starting values.
    const size_t log_before = log().size(), cues_before = cues(), pasted_before = pasted().size(),
                 requests_before = service_.request_count();
    // Read after start(), so that a case without a text of its own expects exactly the status line
    // the application shows when ready.
    const std::string shown = c.shown ? c.shown : status();
    microphone_->fail_next(c.failing);
    click_record();
    // The flag is set even though the microphone failed. The second click therefore goes down the
    // ordinary stop path, which brings the title and the record item back.
    EXPECT_TRUE(app_->_recording) << "the next stop request ends it";
    EXPECT_EQ(status(), shown);
    // Delivery succeeds only when a stream is running, which tells a failure at the start from one
    // that comes at the stop.
    EXPECT_EQ(microphone_->deliver(speech()), c.started);
    if (!c.started) {
      // The ticker and the auto-stop timer run only for a recording that
      // started: once every thread has ended, the title is still the plain one.
      EXPECT_TRUE(app_->wait_for_background_threads(15s)) << "a thread of the recording still runs";
      EXPECT_EQ(bar_.title(), "🔴");
    }

    click_record();
    EXPECT_FALSE(app_->_recording);
    EXPECT_EQ(bar_.title(), ICON_READY);
    EXPECT_EQ(bar_.item_title(*app_->record_item), "按快捷鍵開始錄音");
    EXPECT_EQ(status(), shown) << "the reason stays readable";
    // The exact sequence also shows the cleaning up: a stream that was opened but could not start
    // is still closed, while one that failed to open has nothing to close.
    EXPECT_EQ(microphone_->calls(), c.calls);
    // Whatever the stop started has ended: a cue or a run would show now.
    ASSERT_TRUE(app_->wait_for_background_threads(15s));
    EXPECT_EQ(cues(), cues_before + c.end_cues);
    EXPECT_EQ(service_.request_count(), requests_before);
    const std::string logged = log().substr(log_before);
    for (const std::string& text : c.logged) EXPECT_THAT(logged, HasSubstr(text));
    for (const std::string& text : c.not_logged) EXPECT_THAT(logged, Not(HasSubstr(text)));

    // The same application and the same microphone are used again, so this proves recovery and not
    // just a fresh start.
    service_.script({Answer::transcript("麥克風好了之後的錄音")});
    dictate(speech());
    EXPECT_EQ(pasted().size(), pasted_before + 1);
    EXPECT_EQ(pasted().back(), "麥克風好了之後的錄音");
    EXPECT_EQ(service_.request_count(), requests_before + 1);
  }
}

// The attempt files of the transcription: orlavo-XXXXXX.wav and .ogg.
std::vector<fs::path> recordings_in(const fs::path& directory) {
  std::vector<fs::path> found;
  // Looks at the directory itself and not below it, and the order of the result is unspecified.
  // The callers only ask whether it is empty.
  for (const auto& entry : fs::directory_iterator(directory)) {
    const fs::path& path = entry.path();
    if (path.filename().string().starts_with("orlavo-") && (path.extension() == ".wav" || path.extension() == ".ogg"))
      found.push_back(path);
  }
  return found;
}

TEST_F(FlowTest, QuittingCutsTheSleepsOfTheWatchdogAndTheTickerShort) {
  Timing timing = fast_timing();
  // With both periods at an hour, winding down within 30 s is possible only if quitting wakes the
  // sleeping threads. A plain sleep would make the wait below run out.
  timing.watchdog = 1h;
  timing.ticker_period = 1h;
  start(timing);
  service_.script({Answer::transcript("好")});
  dictate(speech());  // its watchdog sleeps on
  click_record();     // and this recording's ticker
  ASSERT_TRUE(app_->_recording);

  app_->quit();
  EXPECT_TRUE(app_->wind_down(30s));
}

TEST_F(FlowTest, QuittingInTheMiddleOfARunRemovesTheRecordingFiles) {
  Timing timing = fast_timing();
  // A stalled answer would otherwise hold the run for the ordinary time limits. One second keeps
  // the run alive long enough for the checks and lets it end soon afterwards.
  timing.transcribe_read = 1s;
  timing.transcribe_deadline = 1s;
  start(timing);
  // Set on the local server's thread and read on the test's, hence atomic.
  std::atomic<bool> uploading = false;
  Answer stalled = Answer::stall();
  stalled.before_answer = [&] { uploading = true; };
  service_.script({stalled, Answer::stall()});
  record(speech());
  ASSERT_TRUE(eventually([&] { return uploading.load(); })) << log();
  ASSERT_FALSE(recordings_in(temp_home.tmp()).empty()) << "the attempt's files exist while it uploads";

  app_->quit();
  // The short wait has to fail, as it shows that the files are removed below while the run that
  // made them is still alive.
  EXPECT_FALSE(app_->wind_down(0.1s)) << "the run goes on";
  remove_all_temporary_files();  // what the program does last, with or without its threads
  EXPECT_THAT(recordings_in(temp_home.tmp()), IsEmpty());
}

}  // namespace
}  // namespace orlavo
