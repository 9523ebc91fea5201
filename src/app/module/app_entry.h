#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace lk {

class AppGraph;
class ThemeModeController;

// The application library's entry, reached from QML as the singleton LarkspenApp.
// It owns the composition root and runs the start-up steps once.
class AppEntry : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LarkspenApp)
  QML_SINGLETON
  Q_PROPERTY(QStringList incomingFiles READ incomingFiles NOTIFY incomingFilesChanged)
  // LARKSPEN_GALLERY=1: the root page shows the developer theme gallery.
  Q_PROPERTY(bool galleryRequested READ galleryRequested CONSTANT)
  // The stored theme mode (system, light, dark), read once at start; the window's
  // theme follows it.
  Q_PROPERTY(int themeMode READ themeMode WRITE setThemeMode NOTIFY themeModeChanged)

public:
  explicit AppEntry(QObject* parent = nullptr);
  ~AppEntry() override;

  Q_INVOKABLE void start();
  QStringList incomingFiles() const;
  bool galleryRequested() const;
  int themeMode() const;
  void setThemeMode(int mode);
  Q_INVOKABLE void toggleThemeMode();

signals:
  void incomingFilesChanged();
  void themeModeChanged();

private:
  QCoro::Task<void> startUp();

  AppGraph* graph_;
  ThemeModeController* themeMode_ = nullptr;
  bool started_ = false;
};

}  // namespace lk
