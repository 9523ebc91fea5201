#include "app_entry.h"

#include <QCoreApplication>

#include "app/app_graph.h"
#include "core/bugreport/error_hooks.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/qml_engine_error_source.h"

namespace lk {

AppEntry* AppEntry::create(QQmlEngine* engine, QJSEngine*) {
  AppGraph* provided = engine ? engine->findChild<AppGraph*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  return new AppEntry(std::unique_ptr<AppGraph>(provided));
}

void AppEntry::provideGraph(QQmlEngine& engine, std::unique_ptr<AppGraph> graph) {
  // Held by the engine until its LarkspenApp takes it over.
  graph.release()->setParent(&engine);
}

AppEntry::AppEntry(std::unique_ptr<AppGraph> graph, QObject* parent)
    : QObject(parent), graph_(graph ? graph.release() : new AppGraph()) {
  graph_->setParent(this);
  connect(graph_, &AppGraph::filesOpened, this, &AppEntry::incomingFilesChanged);
}

AppEntry::~AppEntry() = default;

void AppEntry::start() {
  if (started_) return;
  started_ = true;
  scope_.start(startUp());
}

QCoro::Task<void> AppEntry::startUp() {
  co_await scope_(graph_->restoreThemeMode());

  // A failed installation only disables bug reporting for this session.
  BugReportConfig config;
  config.paths = graph_->paths();
  config.timers = graph_->timersShared();
  config.lifecycleSource = QCoreApplication::instance();
  if (auto* engine = qmlEngine(this)) config.frameworkErrors = std::make_shared<QmlEngineErrorSource>(engine);
  try {
    co_await scope_(LarkspenBugReport::install(std::move(config)));
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(QStringLiteral("bugreport"));
    qWarning("LarkspenBugReport.install() failed -- bug reporting disabled for this session: %s", e.what());
  }
  co_await scope_(graph_->start());
}

QStringList AppEntry::incomingFiles() const { return graph_->incomingFiles(); }

ThemeModeController* AppEntry::themeMode() const { return &graph_->themeMode(); }

bool AppEntry::galleryRequested() const { return qEnvironmentVariable("LARKSPEN_GALLERY") == QLatin1String("1"); }

}  // namespace lk
