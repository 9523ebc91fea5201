#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/theme/theme_mode_controller.h"
#include "core/utils/task_scope.h"

namespace lk {

class AppGraph;

// The application library's entry, reached from QML as the singleton LarkspenApp:
// the one way pages reach the composition root. It owns the graph, runs the
// start-up steps once, and gives QML one property per feature, the graph's
// controller (LarkspenApp.themeMode.state.mode). Keyed controllers come through an
// invokable that returns a ControllerWatchHandle held by the calling page.
class AppEntry : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LarkspenApp)
  QML_SINGLETON
  Q_PROPERTY(QStringList incomingFiles READ incomingFiles NOTIFY incomingFilesChanged)
  // LARKSPEN_GALLERY=1: the root page shows the developer theme gallery.
  Q_PROPERTY(bool galleryRequested READ galleryRequested CONSTANT)
  // The appearance choice (the stored one once start() read it); the window's theme
  // follows it.
  Q_PROPERTY(lk::ThemeModeController* themeMode READ themeMode CONSTANT)

public:
  // The engine's LarkspenApp: over the graph handed to provideGraph(), else its own.
  static AppEntry* create(QQmlEngine* engine, QJSEngine*);
  // Makes this engine's LarkspenApp use graph (tests build one with fakes). Call it
  // before anything in the engine reads LarkspenApp.
  static void provideGraph(QQmlEngine& engine, std::unique_ptr<AppGraph> graph);

  // Owns graph (a new default one when none).
  explicit AppEntry(std::unique_ptr<AppGraph> graph, QObject* parent = nullptr);
  ~AppEntry() override;

  AppGraph& graph() { return *graph_; }

  Q_INVOKABLE void start();
  QStringList incomingFiles() const;
  bool galleryRequested() const;
  ThemeModeController* themeMode() const;

signals:
  void incomingFilesChanged();

private:
  QCoro::Task<void> startUp();

  AppGraph* graph_;
  bool started_ = false;
  TaskScope scope_;
};

}  // namespace lk
