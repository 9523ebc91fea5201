/*
 * Shows the AclEditor QML component in a test window, with a real controller and a fake NAS behind
 * it. A test prepares the fake through EditorFixture, calls open() to load folder "f1" and attach
 * the controller to the page, then finds items by object name. The checks follow a click from the
 * segment through the controller to the PUT request and back to the segments on screen, and cover
 * the states that replace the rows. Screenshots are taken in modes 1 and 2, saved as light and
 * dark.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "core/utils/shell/notice_queue.h"
#include "fakes/acl_routes.h"
#include "fakes/fake_nas.h"
#include "features/files/permissions/acl_editor_controller.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// Refers to the plugin so that a statically linked test still contains the QML module the page
// imports.
Q_IMPORT_QML_PLUGIN(lk_file_permissions_qmlPlugin)

namespace lk {
namespace {

namespace fk = fakes;

// The controller starts as null and is bound through root, so open() can attach it after the page
// has loaded.
const QByteArray kPage = R"(
import Larkspen.Files.Permissions
Item {
    id: root
    property var controller: null
    Rectangle { anchors.fill: parent; color: Theme.tokens.canvas }
    AclEditor {
        objectName: "editor"
        x: 24
        y: 24
        width: 320
        controller: root.controller
    }
}
)";

struct EditorFixture {
  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::shared_ptr<HttpClient> client;
  NoticeQueue notices{timers};
  std::unique_ptr<AclEditorController> editor;
  std::unique_ptr<test::KitHarness> h;
  QObject* root = nullptr;

  EditorFixture(const std::string& myRole, int mode) {
    fk::installAclRoutes(nas);
    const auto me = nas.addUser("me@example.test", "Me", myRole);
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(me.id).accessToken, timers);
    h = std::make_unique<test::KitHarness>(mode);
  }
  // The page goes before the controller it is bound to, and the client is closed after both.
  ~EditorFixture() {
    h.reset();
    editor.reset();
    client->close();
  }
  // Kept apart from the constructor so that a test can add members, entries and faults before the
  // first load asks for them.
  void open() {
    AclEditorController::Deps deps;
    deps.repository = std::make_shared<SharingRepository>([this] { return client; });
    deps.notices = &notices;
    editor = std::make_unique<AclEditorController>(QStringLiteral("f1"), std::move(deps));
    // The load ends before the page gets the controller, so the first frame already shows the
    // final state.
    EXPECT_TRUE(test::waitUntil([&] { return editor->status() != QLatin1String("loading"); }));
    root = h->loadKit(kPage, 380, 520);
    root->setProperty("controller", QVariant::fromValue<QObject*>(editor.get()));
    h->frame();
  }
  QQuickItem* item(const QString& name) { return test::findItem(qobject_cast<QQuickItem*>(root), name); }
};

TEST(AclEditorUi, MembersShowTheirLinesAndAClickSendsTheChange) {
  for (int mode : {1, 2}) {
    EditorFixture f("owner", mode);
    f.nas.addUser("admin@example.test", "Ada Admin", "admin");
    const auto member = f.nas.addUser("m@example.test", "Mia Member", "member");
    const auto guest = f.nas.addUser("g@example.test", "Gus Guest", "guest");
    fk::putAclEntry(f.nas, "f1", {member.id, "Mia Member", "allow", "allow", "inherit"});
    f.open();
    const QString uid = QString::fromStdString(member.id);
    const QString gid = QString::fromStdString(guest.id);
    ASSERT_NE(f.item("acl-read-" + uid), nullptr);
    EXPECT_EQ(f.item("acl-write-" + uid)->property("selected").toString(), QStringLiteral("allow"));
    // The guest has no entry, yet the role alone takes "allow" away from the edit line, while the
    // view line below keeps it.
    EXPECT_EQ(test::findItems(f.item("acl-write-" + gid), QStringLiteral("segment-allow")).size(), 0);
    EXPECT_EQ(test::findItems(f.item("acl-read-" + gid), QStringLiteral("segment-allow")).size(), 1);
    EXPECT_FALSE(f.item("acl-failed")->isVisible());
    EXPECT_FALSE(f.root->findChild<QObject*>(QStringLiteral("acl-read-") + QString::fromStdString("admin")));
    ASSERT_FALSE(f.h->saveScreenshot(mode == 1 ? "acl_editor_light" : "acl_editor_dark").isEmpty());
    // Mode 2 ends with its screenshot; the click is tried in mode 1 only.
    if (mode != 1) continue;

    // Segment names repeat on every line, so the search starts inside this member's view line.
    QQuickItem* block = test::findItem(f.item("acl-read-" + uid), QStringLiteral("segment-deny"));
    ASSERT_NE(block, nullptr);
    f.h->click(f.h->at(block, block->width() / 2, block->height() / 2));
    ASSERT_TRUE(test::waitUntil([&] { return f.nas.server().requests("PUT", fk::kAclRoute).size() == 1; }));
    // Edit was "allow" before the click. Denying view drops it to "inherit" in the same request.
    EXPECT_EQ(f.nas.server().requests("PUT", fk::kAclRoute)[0].json()["write"], "inherit");
    f.h->frame();
    // With view denied, the edit line must also lose its "allow" segment on screen.
    EXPECT_EQ(test::findItems(f.item("acl-write-" + uid), QStringLiteral("segment-allow")).size(), 0);
  }
}

TEST(AclEditorUi, FailedEmptyAndHiddenStates) {
  struct Case {
    const char* shot;
    std::string role;
    bool fail;
    const char* shown;  // nullptr: no section
  };
  // No case adds another member. The admin therefore sees "empty", while the plain member sees no
  // section at all: lacking the right to look comes before having nothing to show.
  const std::vector<Case> cases = {
      {"acl_editor_failed", "owner", true, "acl-failed"},
      {"acl_editor_empty", "admin", false, "acl-empty"},
      {nullptr, "member", false, nullptr},
  };
  for (const Case& c : cases) {
    for (int mode : {1, 2}) {
      EditorFixture f(c.role, mode);
      if (c.fail) {
        fk::Fault fault;
        fault.status = 500;
        fault.body = R"({"error_code":"INTERNAL","message":"boom","request_id":"r"})";
        // Fails the entries request, where the controller's own test fails the member list; either
        // one must lead to the failed state.
        f.nas.server().setFault("GET", fk::kAclRoute, fault);
      }
      f.open();
      QQuickItem* editor = f.item("editor");
      if (!c.shown) {
        EXPECT_FALSE(editor->isVisible());
        // Leaves the loop over the modes: a hidden section has no screenshot to take, so one mode
        // is enough.
        break;
      }
      EXPECT_TRUE(editor->isVisible());
      EXPECT_TRUE(f.item(QString::fromLatin1(c.shown))->isVisible());
      const QString name = QString::fromLatin1(c.shot) + (mode == 1 ? "_light" : "_dark");
      ASSERT_FALSE(f.h->saveScreenshot(name).isEmpty());
    }
  }
}

}  // namespace
}  // namespace lk
