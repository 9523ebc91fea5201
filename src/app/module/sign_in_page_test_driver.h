/*
 * Wraps a harness that the test owns and remembers the root item of the page loaded last. load()
 * comes first, since screenshots() resizes that root; the actions then find their target by name,
 * act on it and settle, so the state can be read straight afterwards. The readers return empty
 * text or false for a missing control, while tap, type and submit fail the test.
 */
#pragma once

// Drives a sign-in step's page in a KitHarness: finds controls by objectName, taps
// and types as the user does, waits with frames, and saves the screenshots of both
// themes at both sizes.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <functional>

#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {

class SignInPageDriver {
public:
  explicit SignInPageDriver(KitHarness& harness) : harness_(harness) {}

  // Starts each page in the light theme, whatever mode the harness was in before. A failed load is
  // recorded and null is returned, so callers have to check it.
  QQuickItem* load(const QByteArray& doc, int width = 1280, int height = 800) {
    root_ = qobject_cast<QQuickItem*>(harness_.load(doc, width, height));
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    harness_.setThemeMode(1);
    settle();
    return root_;
  }
  QQuickItem* root() const { return root_; }

  // Events are drained before the frame so that the changes they cause are already in what it
  // renders.
  void settle() {
    drainEvents();
    harness_.frame();
  }
  // Settles before every check, because a plain wait would not render the frames that the page's
  // state may depend on.
  bool waitFor(const std::function<bool()>& pred) {
    return waitUntil([&] {
      settle();
      return pred();
    });
  }

  QQuickItem* item(const char* name) const {
    return qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(name)));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  bool enabled(const char* name) const { return item(name) && item(name)->isEnabled(); }
  QString text(const char* name) const { return item(name) ? item(name)->property("text").toString() : QString(); }
  QString label(const char* name) const { return item(name) ? item(name)->property("label").toString() : QString(); }
  QString fieldError(const char* name) const {
    return item(name) ? item(name)->property("shownError").toString() : QString();
  }

  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    ASSERT_TRUE(target->isVisible()) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // The text input inside a text field or the code boxes.
  QQuickItem* input(const char* name) const {
    QQuickItem* holder = item(name);
    if (!holder) return nullptr;
    // The code boxes' input is tried first; a plain text field has no otpField and falls through
    // to textInput. Null means the holder has neither.
    auto* found = holder->findChild<QQuickItem*>(QStringLiteral("otpField"));
    return found ? found : holder->findChild<QQuickItem*>(QStringLiteral("textInput"));
  }
  // Sets the input's text; `edited` also reports it as the user's edit.
  void type(const char* name, const QString& value, bool edited = false) {
    QQuickItem* field = input(name);
    ASSERT_TRUE(field) << name;
    // Setting the property does not count as typing, so a page that listens for edited hears of it
    // only through the call below, which goes to the holder and not to the inner input.
    field->setProperty("text", value);
    if (edited) QMetaObject::invokeMethod(item(name), "edited", Q_ARG(QString, value));
    settle();
  }
  // Enter in the input.
  void submit(const char* name) {
    QQuickItem* field = input(name);
    ASSERT_TRUE(field) << name;
    // The key goes to whatever has the focus, so the input must hold it first.
    field->forceActiveFocus();
    harness_.key(Qt::Key_Return);
    settle();
  }

  // <prefix>-<name>-<light|dark>-<width>x<height>.png
  void screenshots(const QString& prefix, const QString& name) {
    // Two themes by two sizes give four images for each call.
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      for (const QSize size : {QSize(1280, 800), QSize(800, 900)}) {
        harness_.window()->resize(size);
        root_->setSize(size);
        harness_.frame();
        const QString path =
            harness_.saveScreenshot(QStringLiteral("%1-%2-%3-%4x%5")
                                        .arg(prefix, name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"))
                                        .arg(size.width())
                                        .arg(size.height()));
        EXPECT_FALSE(path.isEmpty());
      }
    }
    // Leaves the page as load() sets it up by default, light and 1280 x 800, for the steps that
    // follow.
    harness_.setThemeMode(1);
    harness_.window()->resize(1280, 800);
    root_->setSize(QSizeF(1280, 800));
    harness_.frame();
  }

private:
  // Held by reference, so the harness has to outlive the driver.
  KitHarness& harness_;
  QQuickItem* root_ = nullptr;
};

}  // namespace lk::test
