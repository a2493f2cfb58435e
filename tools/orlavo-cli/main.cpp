// orlavo-cli: the dictation pipeline without the menu bar. It uses the data
// directory, API key and service address the app uses; results go to
// standard output, problems to standard error (status 1), usage mistakes
// have status 2.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/processing_run.h"
#include "app/quit_signals.h"
#include "settings/api_key.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "speech/condition_audio.h"
#include "speech/transcriber.h"
#include "text/cleanup.h"
#include "text/regional_dict.h"
#include "text/user_dict.h"
#include "tools/orlavo-cli/hotkey_command.h"
#include "tools/orlavo-cli/sound_file.h"

namespace orlavo::cli {
namespace {

constexpr const char* USAGE =
    "usage:\n"
    "  orlavo-cli transcribe FILE                  transcript of a sound file\n"
    "  orlavo-cli correct [--cleanup] [--mode MODE] corrects the text on standard input\n"
    "                                              (MODE: typing, meeting or summary)\n"
    "  orlavo-cli process FILE                     the whole processing run, without inserting\n"
    "  orlavo-cli condition IN OUT                 the conditioned signal as a 32-bit float WAV\n"
    "  orlavo-cli hotkey SPEC                      the hotkey binding a spec makes, as JSON\n";

// A mistake in how the program was called.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Something that kept the command from giving a result.
struct Problem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The service the app would use: the one chosen in config.json with its own
// key, else the default one.
std::unique_ptr<Transcriber> make_transcriber(const ConfigRecord& cfg) {
  auto transcriber =
      std::make_unique<Transcriber>(cfg.get_string("model", "whisper-large-v3-turbo"), cfg.get_string("language", "zh"));
  transcriber->use_service(configured_custom_service(cfg));
  return transcriber;
}

Dictionary user_dictionary() {
  LoadedDict loaded = load_dict();
  if (loaded.has_problem()) throw Problem("the user dictionary cannot be used: " + loaded.log);
  return std::move(loaded.dictionary);
}

std::string without_one_line_end(std::string text) {
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  else if (text.ends_with("\n")) text.pop_back();
  return text;
}

int transcribe(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("transcribe takes one FILE");
  const Sound sound = read_sound(args[0]);
  const ConfigRecord cfg(load_config());
  const std::string text = make_transcriber(cfg)->transcribe(sound.samples, sound.sample_rate);
  // An error text is the service's report of a problem, not a transcript.
  if (text.starts_with("[")) throw Problem(text);
  std::cout << text << "\n";
  return 0;
}

int correct(const std::vector<std::string>& args) {
  bool cleanup = false;
  std::string mode = "typing";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--cleanup") cleanup = true;
    else if (args[i] == "--mode" && i + 1 < args.size()) mode = args[++i];
    else throw UsageError("correct: unexpected argument " + args[i]);
  }
  // The conversion and the punctuation follow config.json, as in the app.
  const ConfigRecord cfg(load_config());
  if (const std::string note = unknown_conversion_note(cfg); !note.empty()) std::cerr << "orlavo-cli: " << note << "\n";
  const std::string input(std::istreambuf_iterator<char>(std::cin), {});
  Corrected corrected = apply_dictionaries(without_one_line_end(input), user_dictionary());
  std::string text = std::move(corrected.text);
  if (cleanup) {
    const std::string key = get_groq_key();
    if (key.empty()) throw Problem("--cleanup needs an API key (GROQ_API_KEY or groq_key.txt in the data directory)");
    text = clean_transcript(text, key, mode);
  }
  std::cout << finish_text(text, cfg, corrected.regional_words) << "\n";
  return 0;
}

int process(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("process takes one FILE");
  const Sound sound = read_sound(args[0]);
  // The run reads the rate from the configuration; here it is the file's own.
  ConfigRecord cfg(load_config());
  cfg.set("sample_rate", sound.sample_rate);
  const std::unique_ptr<Transcriber> transcriber = make_transcriber(cfg);
  const Dictionary dictionary = user_dictionary();

  std::optional<std::string> inserted;
  std::string status;
  const RunInputs inputs{*transcriber, cfg, [&] { return dictionary; }, [] { return std::string("typing"); },
                         Timing{}};
  const RunSink sink{[&](const std::string& text) { status = text; },
                     [&](const std::string& text) { inserted = text; }};
  process_recording(sound.samples, inputs, sink);

  ordered_json result;
  result["text"] = inserted ? ordered_json(*inserted) : ordered_json(nullptr);
  result["status"] = status;
  std::cout << result.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

int condition(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("condition takes IN and OUT");
  const Sound sound = read_sound(args[0]);
  write_float_wav(args[1], condition_audio(sound.samples, sound.sample_rate), sound.sample_rate);
  return 0;
}

int hotkey(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("hotkey takes one SPEC");
  std::cout << describe_hotkey(args[0], native_vocabulary()).dump(-1, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return 0;
}

int run(const std::string& command, const std::vector<std::string>& args) {
  if (command == "transcribe") return transcribe(args);
  if (command == "correct") return correct(args);
  if (command == "process") return process(args);
  if (command == "condition") return condition(args);
  if (command == "hotkey") return hotkey(args);
  throw UsageError("unknown command " + command);
}

}  // namespace
}  // namespace orlavo::cli

int main(int argc, char** argv) {
  using namespace orlavo;
  // A launcher may hand SIGCHLD over ignored; children's exit statuses are then lost.
  std::signal(SIGCHLD, SIG_DFL);
  // Ctrl+C in the middle of a transcription ends the program with its
  // encoder, and without leaving the recording's temporary files behind.
  watch_quit_signals();
  if (argc < 2) {
    std::cerr << cli::USAGE;
    return 2;
  }
  try {
    set_program_path(argv[0]);  // the regional dictionary lives beside the executable
    fix_paths();
    make_data_dir_private();
    init_key_cache_from_environment();
    return cli::run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const cli::UsageError& error) {
    std::cerr << "orlavo-cli: " << error.what() << "\n" << cli::USAGE;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "orlavo-cli: " << error.what() << "\n";
    return 1;
  }
}
