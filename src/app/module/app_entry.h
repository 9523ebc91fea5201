#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace lk {

class AppGraph;

// The application library's entry, reached from QML as the singleton LarkspenApp.
// It owns the composition root and runs the start-up steps once.
class AppEntry : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LarkspenApp)
  QML_SINGLETON
  Q_PROPERTY(QStringList incomingFiles READ incomingFiles NOTIFY incomingFilesChanged)
  // LARKSPEN_GALLERY=1: the root page shows the developer theme gallery.
  Q_PROPERTY(bool galleryRequested READ galleryRequested CONSTANT)

public:
  explicit AppEntry(QObject* parent = nullptr);
  ~AppEntry() override;

  Q_INVOKABLE void start();
  QStringList incomingFiles() const;
  bool galleryRequested() const;

signals:
  void incomingFilesChanged();

private:
  QCoro::Task<void> startUp();

  AppGraph* graph_;
  bool started_ = false;
};

}  // namespace lk
