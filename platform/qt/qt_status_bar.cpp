#include "platform/qt/qt_status_bar.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTranslator>

#include "settings/debug_log.h"

namespace orlavo {
namespace {

constexpr int ICON_SIZE = 64;
const char* const EMOJI_FAMILY = "Noto Color Emoji";

QString to_q(const std::string& text) { return QString::fromStdString(text); }

// A menu label shows "&" literally only when doubled.
QString menu_label(const std::string& title) { return to_q(title).replace('&', "&&"); }

QtMenuItem& as_qt(MenuItem& item) { return static_cast<QtMenuItem&>(item); }

void log_quietly(const std::string& text) {
  try {
    append_debug_log(stamped(text) + "\n");
  } catch (...) {
  }
}

// Qt's own Traditional Chinese texts, installed for the whole application: the
// user reads nothing else, whatever the system's language.
std::unique_ptr<QTranslator> install_toolkit_translation() {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_zh_TW"), folder)) {
    log_quietly("Qt's Traditional Chinese translations (qtbase_zh_TW.qm) are not in " + folder.toStdString() +
                ": dialog buttons read OK and Cancel");
    return nullptr;
  }
  QCoreApplication::installTranslator(translator.get());
  return translator;
}

// Pieces of the title that share a font: runs of plain text and runs of emoji
// (anything outside the Basic Latin and Latin-1 blocks, with its variation selectors).
struct Run {
  QString text;
  bool emoji;
};

std::vector<Run> runs_of(const QString& title) {
  std::vector<Run> runs;
  for (QChar ch : title) {
    const bool emoji = ch.unicode() > 0xFF;
    if (runs.empty() || runs.back().emoji != emoji) runs.push_back({QString(), emoji});
    runs.back().text += ch;
  }
  return runs;
}

QFont font_for(const Run& run, int pixel_size) {
  QFont font = QApplication::font();
  if (run.emoji) font.setFamilies({EMOJI_FAMILY, font.family()});
  font.setPixelSize(pixel_size);
  return font;
}

int width_of(const std::vector<Run>& runs, int pixel_size) {
  int width = 0;
  for (const Run& run : runs) width += QFontMetrics(font_for(run, pixel_size)).horizontalAdvance(run.text);
  return width;
}

}  // namespace

QIcon title_icon(const QString& title) {
  QPixmap pixmap(ICON_SIZE, ICON_SIZE);
  pixmap.fill(Qt::transparent);
  const std::vector<Run> runs = runs_of(title);
  int pixel_size = ICON_SIZE * 3 / 4;
  while (pixel_size > 8 && width_of(runs, pixel_size) > ICON_SIZE) --pixel_size;

  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(QApplication::palette().color(QPalette::WindowText));
  int x = (ICON_SIZE - width_of(runs, pixel_size)) / 2;
  for (const Run& run : runs) {
    const QFont font = font_for(run, pixel_size);
    const QFontMetrics metrics(font);
    painter.setFont(font);
    const int baseline = (ICON_SIZE + metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(x, baseline, run.text);
    x += metrics.horizontalAdvance(run.text);
  }
  painter.end();
  return QIcon(pixmap);
}

QtStatusBar::QtStatusBar()
    : translator_(install_toolkit_translation()),
      context_(std::make_unique<QObject>()),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
  // Closing a dialog must not end a program that has no window.
  QApplication::setQuitOnLastWindowClosed(false);
  tray_->setContextMenu(menu_.get());
  // A left click opens the menu too, as a menu-bar item would.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, context_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
                   });
}

QtStatusBar::~QtStatusBar() = default;

void QtStatusBar::on_gui_thread(std::function<void()> work) {
  if (QThread::currentThread() == context_->thread()) work();
  else QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

// Setters store the value first and let the GUI thread show whatever is latest
// when it gets there, so a late queued call can never bring back an old title.
void QtStatusBar::set_title(std::string title) {
  {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
  }
  on_gui_thread([this] { show_title(); });
}

void QtStatusBar::show_title() {
  std::string title;
  {
    std::lock_guard lock(mutex_);
    title = title_;
  }
  // Several queued updates may find the same latest title; draw it once.
  if (title != drawn_title_) {
    tray_->setIcon(title_icon(to_q(title)));
    drawn_title_ = title;
  }
  tray_->setToolTip(tooltip());
  if (!tray_->isVisible()) {
    // Checked here rather than at construction: by the time the first title
    // is shown the data directory exists, so the line reaches the log.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
      log_quietly("No system tray is available; Orlavo keeps running without its icon");
    tray_->show();  // shown once it has an icon to show
  }
}

QString QtStatusBar::tooltip() const {
  std::lock_guard lock(mutex_);
  QString text = to_q(title_);
  if (const QtMenuItem* status = status_line()) text += "\n" + to_q(status->title);
  return text;
}

// The item marked as the status line, or else the menu's second entry. Under the mutex.
const QtMenuItem* QtStatusBar::status_line() const {
  if (status_line_) return status_line_;
  return top_.size() > 1 ? top_[1] : nullptr;
}

void QtStatusBar::mark_status_line(MenuItem& item) {
  {
    std::lock_guard lock(mutex_);
    status_line_ = &as_qt(item);
  }
  on_gui_thread([this] { tray_->setToolTip(tooltip()); });
}

QtMenuItem& QtStatusBar::make_item(std::string title, Command command) {
  auto item = std::make_unique<QtMenuItem>();
  item->first_title = title;
  item->title = std::move(title);
  item->command = std::move(command);
  QtMenuItem& made = *item;
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
  return made;
}

MenuItem& QtStatusBar::item(std::string title, Command command) {
  QtMenuItem& made = make_item(std::move(title), std::move(command));
  made.action = new QAction(menu_label(made.title), context_.get());
  made.action->setEnabled(static_cast<bool>(made.command));
  QObject::connect(made.action, &QAction::triggered, context_.get(), [this, &made] {
    Command command;
    {
      std::lock_guard lock(mutex_);
      command = made.command;
    }
    if (command) command(made);
  });
  return made;
}

MenuItem& QtStatusBar::submenu(std::string title) {
  QtMenuItem& made = make_item(std::move(title), {});
  made.submenu = std::make_unique<QMenu>(menu_label(made.title));
  made.action = made.submenu->menuAction();
  return made;
}

void QtStatusBar::set_item_title(MenuItem& item, std::string title) {
  QtMenuItem& target = as_qt(item);
  {
    std::lock_guard lock(mutex_);
    target.title = std::move(title);
  }
  on_gui_thread([this, &target] { show_item(target); });
}

void QtStatusBar::remove_command(MenuItem& item) {
  QtMenuItem& target = as_qt(item);
  {
    std::lock_guard lock(mutex_);
    target.command = nullptr;
  }
  on_gui_thread([this, &target] { show_item(target); });
}

void QtStatusBar::set_visible(MenuItem& item, bool visible) {
  QtMenuItem& target = as_qt(item);
  {
    std::lock_guard lock(mutex_);
    target.visible = visible;
  }
  on_gui_thread([this, &target] { show_item(target); });
}

void QtStatusBar::show_item(QtMenuItem& item) {
  bool is_status_line;
  {
    std::lock_guard lock(mutex_);
    item.action->setText(menu_label(item.title));
    if (!item.submenu) item.action->setEnabled(static_cast<bool>(item.command));
    item.action->setVisible(item.visible);
    is_status_line = status_line() == &item;
  }
  if (is_status_line) tray_->setToolTip(tooltip());
}

void QtStatusBar::add(MenuItem& submenu, MenuItem& child) {
  QtMenuItem& parent = as_qt(submenu);
  QtMenuItem& added = as_qt(child);
  {
    std::lock_guard lock(mutex_);
    parent.children.push_back(&added);
  }
  on_gui_thread([&parent, &added] { parent.submenu->addAction(added.action); });
}

void QtStatusBar::add_separator(MenuItem& submenu) {
  QtMenuItem& parent = as_qt(submenu);
  {
    std::lock_guard lock(mutex_);
    parent.children.push_back(nullptr);
  }
  on_gui_thread([&parent] { parent.submenu->addSeparator(); });
}

void QtStatusBar::set_menu(std::vector<MenuEntry> entries) {
  std::vector<QtMenuItem*> top;
  for (MenuEntry entry : entries) top.push_back(entry ? &as_qt(*entry) : nullptr);
  {
    std::lock_guard lock(mutex_);
    top_ = top;
  }
  on_gui_thread([this, top] {
    menu_->clear();
    for (QtMenuItem* entry : top) {
      if (entry) menu_->addAction(entry->action);
      else menu_->addSeparator();
    }
    tray_->setToolTip(tooltip());
  });
}

MenuItem* QtStatusBar::find(MenuItem* submenu, std::string_view first_title) {
  std::lock_guard lock(mutex_);
  const auto& list = submenu ? as_qt(*submenu).children : top_;
  for (QtMenuItem* entry : list)
    if (entry && entry->first_title == first_title) return entry;
  return nullptr;
}

std::vector<MenuItem*> QtStatusBar::items(MenuItem& submenu) {
  std::lock_guard lock(mutex_);
  std::vector<MenuItem*> out;
  for (QtMenuItem* entry : as_qt(submenu).children)
    if (entry) out.push_back(entry);
  return out;
}

QAction& QtStatusBar::action_of(MenuItem& item) { return *as_qt(item).action; }

TextEntryResult QtStatusBar::text_entry(const TextEntryRequest& request) {
  QInputDialog dialog;
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(to_q(request.title));
  dialog.setLabelText(to_q(request.message));
  dialog.setTextValue(to_q(request.default_text));
  dialog.setOkButtonText(to_q(request.ok_label));
  dialog.setCancelButtonText(to_q(request.cancel_label));
  if (auto* field = dialog.findChild<QLineEdit*>())
    field->setMinimumSize(request.width, request.height);
  const bool ok = dialog.exec() == QDialog::Accepted;
  return {ok, dialog.textValue().toStdString()};
}

void QtStatusBar::alert(std::string title, std::string message, std::optional<std::string> ok_label) {
  QMessageBox box;
  box.setWindowTitle(to_q(title));
  box.setText(to_q(message));
  if (ok_label) box.addButton(to_q(*ok_label), QMessageBox::AcceptRole);
  else box.addButton(QMessageBox::Ok);
  box.exec();
}

bool QtStatusBar::confirm(std::string title, std::string message, std::string ok_label, std::string cancel_label) {
  QMessageBox box;
  box.setWindowTitle(to_q(title));
  box.setText(to_q(message));
  QPushButton* ok = box.addButton(to_q(ok_label), QMessageBox::AcceptRole);
  box.setDefaultButton(box.addButton(to_q(cancel_label), QMessageBox::RejectRole));
  box.exec();
  return box.clickedButton() == ok;
}

void QtStatusBar::when_menu_opens(std::function<void()> refresh) {
  QObject::connect(menu_.get(), &QMenu::aboutToShow, context_.get(), std::move(refresh));
}

FormResult QtStatusBar::form(const FormRequest& request) {
  QDialog dialog;
  dialog.setWindowTitle(to_q(request.title));
  auto* layout = new QVBoxLayout(&dialog);
  auto* message = new QLabel(to_q(request.message));
  message->setWordWrap(true);
  layout->addWidget(message);
  auto* fields = new QFormLayout;
  std::vector<QLineEdit*> edits;
  for (const FormField& field : request.fields) {
    auto* edit = new QLineEdit(to_q(field.text));
    edit->setPlaceholderText(to_q(field.placeholder));
    edit->setMinimumWidth(400);
    if (field.secret) edit->setEchoMode(QLineEdit::Password);
    fields->addRow(to_q(field.label), edit);
    edits.push_back(edit);
  }
  layout->addLayout(fields);
  // The note line: what the action and the check have to say.
  QPointer<QLabel> note_line = new QLabel;
  note_line->setObjectName("note");
  note_line->setWordWrap(true);
  note_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(note_line);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(to_q(request.ok_label), QDialogButtonBox::AcceptRole);
  buttons->addButton(to_q(request.cancel_label), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);

  const auto texts = [&edits] {
    std::vector<std::string> out;
    for (const QLineEdit* edit : edits) out.push_back(edit->text().toStdString());
    return out;
  };
  // Notes may come from any thread, also after the dialog has gone: they
  // are shown on the GUI thread while the label still exists.
  QObject* context = context_.get();
  const FormNote note = [context, note_line](const std::string& text) {
    QMetaObject::invokeMethod(context, [note_line, text] {
      if (note_line) note_line->setText(to_q(text));
    }, Qt::QueuedConnection);
  };
  if (!request.action_label.empty()) {
    QPushButton* action = buttons->addButton(to_q(request.action_label), QDialogButtonBox::ActionRole);
    QObject::connect(action, &QPushButton::clicked, &dialog, [&] { request.action(texts(), note); });
  }
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    const std::string problem = request.check ? request.check(texts()) : "";
    if (problem.empty()) dialog.accept();
    else note_line->setText(to_q(problem));
  });
  const bool ok = dialog.exec() == QDialog::Accepted;
  return {ok, texts()};
}

void QtStatusBar::quit() {
  // Queued even on the GUI thread, so a quit asked for before run() still ends it.
  QMetaObject::invokeMethod(context_.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

int QtStatusBar::run() { return QApplication::exec(); }

}  // namespace orlavo
