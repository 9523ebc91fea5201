#include "module/app_entry.h"

#include <gtest/gtest.h>

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/storage/memory_secure_storage.h"
#include "core/theme/app_colors.h"
#include "core/utils/app_paths.h"
#include "fakes/fake_http_server.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// The module's types, linked in statically (the host loads them from the plugin).
void qml_register_types_Larkspen();

namespace lk {
namespace {

// A page of a feature as pages reach their controllers: through LarkspenApp only.
constexpr char kThemeModePage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Theme

Item {
    objectName: "themeModePage"
    anchors.fill: parent
    AppSegmented {
        objectName: "themeModeChoice"
        anchors.centerIn: parent
        segments: [{ value: 0, label: "System" }, { value: 1, label: "Light" }, { value: 2, label: "Dark" }]
        selected: LarkspenApp.themeMode.state.mode
        onChanged: (value) => LarkspenApp.themeMode.setModeIndex(value)
    }
}
)";

class AppEntryThemeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  AppEntryThemeTest() {
    storage_->values().insert(QStringLiteral("theme_mode"), QStringLiteral("light"));
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = storage_;
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    // Nothing answers as this computer's NAS: a server beside the test must not count.
    overrides.localNas = LocalNasEndpoint{QStringLiteral("127.0.0.1"), {fakes::closedLoopbackPort()}};
    AppEntry::provideGraph(harness_.engine(), std::make_unique<AppGraph>(std::move(overrides)));
  }
  ~AppEntryThemeTest() override {
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
  }

  QString stored() const { return storage_->values().value(QStringLiteral("theme_mode")); }
  QColor canvas() const {
    return test::colorProp(test::findItem(harness_.window()->contentItem(), QStringLiteral("rootPage")), "color");
  }

  // The page, shown in the root window above the root page.
  QQuickItem* showPage() {
    QQmlComponent component(&harness_.engine());
    component.setData(kThemeModePage, QUrl(QStringLiteral("qrc:/test/ThemeModePage.qml")));
    auto* page = qobject_cast<QQuickItem*>(component.create());
    if (!page) {
      ADD_FAILURE() << component.errorString().toStdString();
      return nullptr;
    }
    page->setParent(harness_.window());
    page->setParentItem(harness_.window()->contentItem());
    harness_.frame();
    return page;
  }
  void choose(const char* segment) {
    QQuickItem* item = test::findItem(harness_.window()->contentItem(), QString::fromLatin1(segment));
    ASSERT_TRUE(item) << segment;
    harness_.click(harness_.at(item, item->width() / 2, item->height() / 2));
    QMetaObject::invokeMethod(harness_.theme(), "finishAnimation");
    test::drainEvents();
  }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  ChannelMessenger messenger_;
  test::KitHarness harness_;
};

TEST_F(AppEntryThemeTest, ASegmentedChoiceReachesTheControllerTheStoreAndTheWindow) {
  ASSERT_TRUE(harness_.load("import Larkspen\nMain {}\n", 640, 480)) << harness_.lastError().toStdString();
  QObject* theme = harness_.theme();
  // The mode stored by the last run is read once at start and not written back.
  ASSERT_TRUE(test::waitUntil([&] { return theme->property("mode").toInt() == 1; }));
  QMetaObject::invokeMethod(theme, "finishAnimation");
  test::drainEvents();
  EXPECT_EQ(canvas(), AppColors::canvasOf(false));
  EXPECT_EQ(storage_->calls(MemorySecureStorage::kWrite), 0);

  QQuickItem* page = showPage();
  ASSERT_TRUE(page);
  auto* entry = harness_.engine().singletonInstance<AppEntry*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp"));
  ASSERT_TRUE(entry);
  ThemeModeController& controller = entry->graph().themeMode();

  choose("segment-2");
  EXPECT_EQ(controller.state().mode, ThemeMode::dark);
  EXPECT_TRUE(test::waitUntil([&] { return stored() == QStringLiteral("dark"); }));
  EXPECT_TRUE(theme->property("dark").toBool());
  EXPECT_EQ(canvas(), AppColors::canvasOf(true));
  harness_.saveScreenshot(QStringLiteral("app-theme-mode-dark"));

  // A change made elsewhere (the avatar menu's toggle) shows on the same page.
  controller.toggle();
  QMetaObject::invokeMethod(theme, "finishAnimation");
  test::drainEvents();
  EXPECT_EQ(page->findChild<QObject*>(QStringLiteral("themeModeChoice"))->property("selected").toInt(), 0);
  EXPECT_TRUE(test::waitUntil([&] { return stored() == QStringLiteral("system"); }));

  choose("segment-1");
  EXPECT_TRUE(test::waitUntil([&] { return stored() == QStringLiteral("light"); }));
  EXPECT_FALSE(theme->property("dark").toBool());
  EXPECT_EQ(canvas(), AppColors::canvasOf(false));
  EXPECT_EQ(storage_->calls(MemorySecureStorage::kWrite), 3);
}

// files browser: the file browser's state and derived lists reach QML as fields.
TEST_F(AppEntryThemeTest, PagesReachTheFileBrowserThroughLarkspenApp) {
  QQmlComponent component(&harness_.engine());
  component.setData(R"(
import QtQml
import Larkspen

QtObject {
    readonly property string folder: LarkspenApp.files.state.currentFolderId
    readonly property bool loading: LarkspenApp.files.state.isLoading
    readonly property string crumb: LarkspenApp.files.breadcrumb[0].name
    readonly property int shown: LarkspenApp.files.visibleEntries.length
}
)",
                    QUrl(QStringLiteral("qrc:/test/FilesProbe.qml")));
  std::unique_ptr<QObject> probe(component.create());
  ASSERT_TRUE(probe) << component.errorString().toStdString();
  EXPECT_EQ(probe->property("folder").toString(), QStringLiteral("root"));
  EXPECT_FALSE(probe->property("loading").toBool());
  EXPECT_EQ(probe->property("crumb").toString(), QStringLiteral("Home"));
  EXPECT_EQ(probe->property("shown").toInt(), 0);
}

// settings: pages read the settings state through LarkspenApp, and a controller that
// sign-in discarded is replaced under the same property.
TEST_F(AppEntryThemeTest, PagesReachTheSettingsStateThroughLarkspenApp) {
  QQmlComponent component(&harness_.engine());
  component.setData(R"(
import QtQml
import Larkspen

QtObject {
    readonly property var settings: LarkspenApp.settings
    readonly property bool loading: settings ? settings.state.isLoading : false
    readonly property bool adminUnknown: settings ? settings.state.isAdminRole === null : false
    readonly property int eventTypes: settings ? settings.state.eventNotificationPrefs.length : -1
    readonly property bool enrolled: settings ? settings.state.totpStatus.enrolled : true
    readonly property string error: settings ? settings.state.error : "none"
}
)",
                    QUrl(QStringLiteral("qrc:/test/SettingsProbe.qml")));
  std::unique_ptr<QObject> probe(component.create());
  ASSERT_TRUE(probe) << component.errorString().toStdString();
  auto* entry = harness_.engine().singletonInstance<AppEntry*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp"));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(probe->property("adminUnknown").toBool());
  EXPECT_FALSE(probe->property("enrolled").toBool());
  QObject* first = probe->property("settings").value<QObject*>();
  ASSERT_EQ(first, entry->graph().settings().settingsControllerIfMade());
  // Marks the first controller: a later one may be made at the same address.
  first->setProperty("lkFirstController", true);
  // No NAS is active: the load ends on its fallbacks.
  ASSERT_TRUE(test::waitUntil([&] { return !probe->property("loading").toBool(); }));
  EXPECT_EQ(probe->property("eventTypes").toInt(), 8);
  EXPECT_EQ(probe->property("error").toString(), QString::fromLatin1(SettingsController::kLoadFailed));

  entry->graph().seams().invalidateSettingsController();
  test::drainEvents();
  // A new controller under the same property; without a NAS its load may already
  // have ended on its fallbacks.
  QObject* second = probe->property("settings").value<QObject*>();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->property("lkFirstController").isValid());
  EXPECT_EQ(second, entry->graph().settings().settingsControllerIfMade());
  ASSERT_TRUE(test::waitUntil([&] { return !probe->property("loading").toBool(); }));
  EXPECT_EQ(probe->property("eventTypes").toInt(), 8);
}

// The window's pickers: without a platform dialog Qt draws its own, which needs the
// folder-list module; a missing one only shows as a warning when a picker opens.
TEST_F(AppEntryThemeTest, TheFolderAndFilePickersOpen) {
  QList<QQmlError> warnings;
  QObject::connect(&harness_.engine(), &QQmlEngine::warnings,
                   [&warnings](const QList<QQmlError>& more) { warnings += more; });
  QObject* pickers = harness_.load("import Larkspen\nNativePickers {}\n", 640, 480);
  ASSERT_TRUE(pickers) << harness_.lastError().toStdString();
  const QJSValue ignore = harness_.engine().evaluate(QStringLiteral("(function (value) {})"));
  for (const char* method : {"pickDirectory", "pickFiles", "pickImage"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(QMetaObject::invokeMethod(pickers, method, Q_ARG(QVariant, QVariant::fromValue(ignore))));
    test::drainEvents();
    for (const QQmlError& warning : warnings) ADD_FAILURE() << warning.toString().toStdString();
    warnings.clear();
  }
}

}  // namespace
}  // namespace lk
