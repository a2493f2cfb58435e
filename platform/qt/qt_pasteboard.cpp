#include "platform/qt/qt_pasteboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace orlavo {
namespace {

// Selection protocol targets that describe the selection, not its content.
bool is_protocol_target(const QString& format) {
  return format == "TARGETS" || format == "TIMESTAMP" || format == "MULTIPLE" ||
         format == "SAVE_TARGETS";
}

QClipboard& clipboard() {
  QClipboard* board = QGuiApplication::clipboard();
  if (!board) throw std::runtime_error("the Qt clipboard is not available");
  return *board;
}

// Runs `work` on the GUI thread and returns its result (or rethrows its
// failure) on the calling thread.
template <typename Work>
auto on_gui_thread(Work work) -> std::invoke_result_t<Work> {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) throw std::runtime_error("no Qt application is running");
  if (QThread::currentThread() == application->thread()) return work();

  using Result = std::invoke_result_t<Work>;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
  const bool handed_over = QMetaObject::invokeMethod(
      application,
      [&] {
        try {
          if constexpr (std::is_void_v<Result>) work();
          else result = work();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (!handed_over) throw std::runtime_error("cannot reach the Qt GUI thread");
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

QByteArray bytes(const std::string& data) {
  return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

}  // namespace

std::vector<PasteboardItem> QtPasteboard::items() {
  return on_gui_thread([] {
    std::vector<PasteboardItem> items;
    const QMimeData* content = clipboard().mimeData(QClipboard::Clipboard);
    if (!content) return items;
    PasteboardItem item;
    for (const QString& format : content->formats()) {
      if (is_protocol_target(format)) continue;
      const QByteArray data = content->data(format);
      if (!data.isEmpty()) item.emplace_back(format.toStdString(), data.toStdString());
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
  });
}

void QtPasteboard::clear_contents() {
  on_gui_thread([] { clipboard().clear(QClipboard::Clipboard); });
}

void QtPasteboard::set_string(const std::string& utf8) {
  on_gui_thread([&utf8] {
    auto* content = new QMimeData;
    content->setText(QString::fromUtf8(bytes(utf8)));
    content->setData("x-kde-passwordManagerHint", "secret");
    clipboard().setMimeData(content, QClipboard::Clipboard);  // the clipboard owns it now
  });
}

void QtPasteboard::write_item(const PasteboardItem& item) {
  on_gui_thread([&item] {
    auto* content = new QMimeData;
    for (const auto& [format, data] : item) content->setData(QString::fromStdString(format), bytes(data));
    clipboard().setMimeData(content, QClipboard::Clipboard);
  });
}

}  // namespace orlavo
