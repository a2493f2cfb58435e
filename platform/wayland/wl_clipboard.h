#pragma once
// The pasteboard on Wayland through the distribution's wl-clipboard programs:
// wl-paste reads the clipboard, wl-copy serves data on it. Qt's own clipboard
// can't be used from a tray program there: without a focused window the
// compositor drops its writes and gives it nothing to read.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

// The types the Wayland clipboard offers now, in order, listed by wl-paste
// within `limit`; empty when nothing is copied. Throws std::runtime_error.
std::vector<std::string> clipboard_types(std::chrono::duration<double> limit);

// Every call runs the programs as argument vectors with a time limit and
// throws std::runtime_error when one fails.
//
// What a restore cannot bring back:
// - wl-copy serves one type (with the usual plain-text aliases for a text
//   type), so a copy that offered several formats comes back in one of them:
//   plain text when it had any, else its one non-text format;
// - the snapshot reads the text types and only the first other type; the
//   rest (a second image format, an application's private formats) is gone;
// - the application that copied no longer owns the clipboard, so whatever it
//   would only have made on request, or keeps in a clipboard of its own, is
//   gone too;
// - wl-copy has no transient mark, so a clipboard history may keep the text.
class WlClipboard : public Pasteboard {
 public:
  // `program_limit` bounds each wl-copy and wl-paste run outside a snapshot.
  explicit WlClipboard(std::chrono::duration<double> program_limit);
  ~WlClipboard() override;

  // One item: the text types offered, in order, and at most one other type
  // (the first offered), each read with wl-paste. Incomplete when a type is
  // over the byte limit or time runs out.
  PasteboardSnapshot items(const SnapshotLimits& limits) override;

  // The text is served to one paste at a time (wl-copy --paste-once): when a
  // paste has taken it, `on_read` is told and the text is served again, so a
  // clipboard manager that reads every new content can't take it away from
  // the target. Between the two the clipboard is empty for a moment.
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  bool holds_text() override;
  // The item's best type (see above) replaces the text.
  bool restore(const std::vector<PasteboardItem>& items) override;
  // The text is served for any number of pastes from now on.
  bool keep_text() override;

  // Which offered types a snapshot reads: the text types and the first other
  // one, in the order offered, `most` at the most.
  static std::vector<std::string> types_to_read(const std::vector<std::string>& offered, std::size_t most);
  // Whether a type is text: wl-copy offers the plain-text aliases for it.
  static bool is_text_type(const std::string& type);
  // Which of the item's types a restore serves; nullptr for an empty item.
  static const std::pair<std::string, std::string>* type_to_serve(const PasteboardItem& item);

  struct Served;

 private:
  std::chrono::duration<double> limit_;
  std::shared_ptr<Served> served_;  // the text of the last set_string
};

}  // namespace orlavo
