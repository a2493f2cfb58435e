#include "platform/macos/mac_form_dialog.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/macos/main_thread.h"

namespace orlavo {
namespace {

constexpr CGFloat WIDTH = 420;
constexpr CGFloat LABEL_WIDTH = 110;
constexpr CGFloat ROW = 24;
constexpr CGFloat GAP = 8;
constexpr CGFloat NOTE_HEIGHT = 48;

// The note line of one dialog. Notes come from any thread and are shown on
// the main thread, which alone touches this.
struct NoteLine {
  NSTextField* label = nil;  // nil while the alert is not showing
  std::string latest;
};

NSTextField* text_label(const std::string& text, NSRect frame) {
  NSTextField* label = [[NSTextField alloc] initWithFrame:frame];
  label.stringValue = ns_string(text);
  label.editable = NO;
  label.bezeled = NO;
  label.drawsBackground = NO;
  label.selectable = YES;
  return label;
}

NSTextField* entry_field(const FormField& field, const std::string& text, NSRect frame) {
  NSTextField* entry = field.secret ? [[NSSecureTextField alloc] initWithFrame:frame]
                                    : [[NSTextField alloc] initWithFrame:frame];
  entry.stringValue = ns_string(text);
  entry.placeholderString = ns_string(field.placeholder);
  return entry;
}

}  // namespace

FormResult run_form_dialog(const FormRequest& request, const std::function<NSModalResponse(NSAlert*)>& present) {
  auto note_line = std::make_shared<NoteLine>();
  const FormNote note = [note_line](const std::string& text) {
    const std::string shown = text;
    queue_on_main_thread(^{
      note_line->latest = shown;
      if (note_line->label) note_line->label.stringValue = ns_string(shown);
    });
  };
  std::vector<std::string> texts;
  for (const FormField& field : request.fields) texts.push_back(field.text);

  for (;;) {
    @autoreleasepool {
      NSAlert* alert = [[NSAlert alloc] init];
      alert.messageText = ns_string(request.title);
      alert.informativeText = ns_string(request.message);
      [alert addButtonWithTitle:ns_string(request.ok_label)];
      NSButton* cancel = [alert addButtonWithTitle:ns_string(request.cancel_label)];
      cancel.keyEquivalent = @"\033";
      if (!request.action_label.empty()) [alert addButtonWithTitle:ns_string(request.action_label)];

      const CGFloat height = static_cast<CGFloat>(request.fields.size()) * (ROW + GAP) + NOTE_HEIGHT;
      NSView* view = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, WIDTH, height)];
      std::vector<NSTextField*> entries;
      CGFloat y = height - ROW;
      for (std::size_t i = 0; i < request.fields.size(); ++i) {
        [view addSubview:text_label(request.fields[i].label, NSMakeRect(0, y, LABEL_WIDTH, ROW))];
        NSTextField* entry =
            entry_field(request.fields[i], texts[i], NSMakeRect(LABEL_WIDTH, y, WIDTH - LABEL_WIDTH, ROW));
        [view addSubview:entry];
        entries.push_back(entry);
        y -= ROW + GAP;
      }
      NSTextField* note_label = text_label(note_line->latest, NSMakeRect(0, 0, WIDTH, NOTE_HEIGHT));
      [view addSubview:note_label];
      note_line->label = note_label;
      alert.accessoryView = view;
      if (!entries.empty()) [alert.window setInitialFirstResponder:entries.front()];

      const NSModalResponse response = present(alert);
      note_line->label = nil;
      for (std::size_t i = 0; i < entries.size(); ++i) texts[i] = utf8_string(entries[i].stringValue);
      if (response == NSAlertThirdButtonReturn && request.action) {
        request.action(texts, note);
        continue;
      }
      if (response != NSAlertFirstButtonReturn) return {false, texts};
      const std::string problem = request.check ? request.check(texts) : "";
      if (problem.empty()) return {true, texts};
      note_line->latest = problem;
    }
  }
}

}  // namespace orlavo
