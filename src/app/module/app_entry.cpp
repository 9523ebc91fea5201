#include "app_entry.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/app_graph.h"
#include "core/bugreport/error_hooks.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/qml_engine_error_source.h"
#include "core/theme/theme_mode_controller.h"
#include "core/theme/theme_mode_store.h"

namespace lk {

AppEntry::AppEntry(QObject* parent) : QObject(parent), graph_(new AppGraph(this)) {
  connect(graph_, &AppGraph::filesOpened, this, &AppEntry::incomingFilesChanged);
}

AppEntry::~AppEntry() = default;

void AppEntry::start() {
  if (started_) return;
  started_ = true;
  runDetached(startUp());
}

QCoro::Task<void> AppEntry::startUp() {
  QPointer<AppEntry> self = this;
  auto themeStore = std::make_shared<SecureThemeModeStore>(graph_->secureStorage());
  const ThemeMode initial = co_await themeStore->read();
  if (!self) co_return;
  themeMode_ = new ThemeModeController(initial, themeStore, this);
  connect(themeMode_, &ThemeModeController::modeChanged, this, &AppEntry::themeModeChanged);
  emit themeModeChanged();

  // A failed installation only disables bug reporting for this session.
  BugReportConfig config;
  config.paths = std::make_shared<StandardAppPaths>();
  config.timers = graph_->timersShared();
  config.lifecycleSource = QCoreApplication::instance();
  if (auto* engine = qmlEngine(this)) config.frameworkErrors = std::make_shared<QmlEngineErrorSource>(engine);
  try {
    co_await LarkspenBugReport::install(std::move(config));
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(QStringLiteral("bugreport"));
    qWarning("LarkspenBugReport.install() failed -- bug reporting disabled for this session: %s", e.what());
  }
  if (!self) co_return;
  co_await graph_->start();
}

QStringList AppEntry::incomingFiles() const { return graph_->incomingFiles(); }

int AppEntry::themeMode() const { return themeMode_ ? themeMode_->modeIndex() : 0; }

void AppEntry::setThemeMode(int mode) {
  if (themeMode_) themeMode_->setModeIndex(mode);
}

void AppEntry::toggleThemeMode() {
  if (themeMode_) themeMode_->toggle();
}

bool AppEntry::galleryRequested() const { return qEnvironmentVariable("LARKSPEN_GALLERY") == QLatin1String("1"); }

}  // namespace lk
