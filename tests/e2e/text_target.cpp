// A small text-entry window that end-to-end tests focus and dictate into.
//
//   e2e_text_target <output file>
//   e2e_text_target --paste-after-ms <milliseconds> <output file>
//   e2e_text_target --tooltip <text>
//
// After every change the whole text of the field is written to the output
// file (replaced atomically, so a reader never sees half a text). The first
// line on standard output names Qt's platform ("platform: wayland"); later
// lines report the keyboard focus: "focused" when the window gets it,
// "unfocused" when it loses it, and "paste key" for each Control+V it gets
// (so a test can tell a keystroke that never came from a late one).
//
// With --paste-after-ms it is a slow application: it takes the clipboard
// only that long after Control+V, as a busy browser or editor would.
//
// With --tooltip it only shows the text as a tooltip, as any Qt program
// would, and prints "shown": a reference picture for tooltips of other Qt
// programs on the same display.
#include <QApplication>
#include <QKeyEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <cstdio>

namespace {

void write_whole(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text.toUtf8());
  file.commit();
}

void report(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

int show_tooltip(QApplication& application, const QString& text) {
  QTimer::singleShot(0, [&] {
    QToolTip::showText(QPoint(40, 300), text, nullptr, QRect(), 600000);
    report("shown");
  });
  return application.exec();
}

bool is_paste_key(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  return key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier);
}

class PasteKeyReport : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (is_paste_key(event)) report("paste key");
    return QObject::eventFilter(watched, event);
  }
};

// Holds back Control+V and pastes a while later.
class SlowPaste : public QObject {
 public:
  SlowPaste(QPlainTextEdit& field, int delay_ms) : field_(field), delay_ms_(delay_ms) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!is_paste_key(event)) return QObject::eventFilter(watched, event);
    QTimer::singleShot(delay_ms_, &field_, [this] { field_.paste(); });
    return true;
  }

 private:
  QPlainTextEdit& field_;
  int delay_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc == 3 && QString(argv[1]) == "--tooltip") return show_tooltip(application, QString::fromUtf8(argv[2]));
  const bool slow = argc == 4 && QString(argv[1]) == "--paste-after-ms";
  if (argc != 2 && !slow) {
    std::fprintf(stderr, "usage: e2e_text_target [--paste-after-ms <milliseconds>] <output file>\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[argc - 1]);
  write_whole(output, "");
  report(("platform: " + QGuiApplication::platformName()).toUtf8().constData());

  QPlainTextEdit field;
  field.setWindowTitle("Orlavo e2e target");
  field.resize(420, 160);
  field.move(40, 120);  // clear of a tray at the top edge
  SlowPaste slow_paste(field, slow ? QString(argv[2]).toInt() : 0);
  if (slow) field.installEventFilter(&slow_paste);
  PasteKeyReport paste_key_report;
  field.installEventFilter(&paste_key_report);  // installed last, so it sees the key first
  QObject::connect(&field, &QPlainTextEdit::textChanged, [&] { write_whole(output, field.toPlainText()); });
  QObject::connect(&application, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
    report(window && window == field.windowHandle() ? "focused" : "unfocused");
  });
  field.show();
  field.activateWindow();  // without a window manager Qt sets the X input focus itself
  return application.exec();
}
