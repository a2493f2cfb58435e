// Another application for the clipboard tests: takes the CLIPBOARD with the
// formats given as "format" "data" argument pairs, says "ready" and serves it
// until it is ended.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  auto* content = new QMimeData;
  for (int i = 1; i + 1 < argc; i += 2) content->setData(argv[i], QByteArray(argv[i + 1]));
  QGuiApplication::clipboard()->setMimeData(content, QClipboard::Clipboard);
  std::puts("ready");
  std::fflush(stdout);
  return application.exec();
}
