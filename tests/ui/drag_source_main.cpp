// lk-drag-source X Y FILE...: a window at (X, Y) that starts an XDND drag of the
// files' URLs when the mouse is pressed on it, for the drop tests (a second process,
// as a drag from the desktop's file manager is). Prints "ready" once shown,
// "dragging" when the drag starts and "ended <action>" when it is over; it keeps
// serving the dragged data until it is ended.
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>

namespace {

class Source final : public QRasterWindow {
public:
  explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), QGuiApplication::palette().mid());
  }
  void exposeEvent(QExposeEvent* event) override {
    QRasterWindow::exposeEvent(event);
    if (isExposed() && !announced_) {
      announced_ = true;
      std::puts("ready");
      std::fflush(stdout);
    }
  }
  void mousePressEvent(QMouseEvent*) override {
    auto* mime = new QMimeData;
    mime->setUrls(urls_);
    // On the heap and left to Qt: the target asks for the data after exec returns.
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    std::puts("dragging");
    std::fflush(stdout);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("ended %d\n", static_cast<int>(action));
    std::fflush(stdout);
    // The drop target fetches the data after the drag loop is over: stay (the test
    // ends the process).
  }

private:
  QList<QUrl> urls_;
  bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 4) return 2;
  QList<QUrl> urls;
  for (int i = 3; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
  Source source(urls);
  source.setFlags(Qt::Window | Qt::FramelessWindowHint);
  source.setGeometry(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt(), 200, 200);
  source.show();
  return app.exec();
}
