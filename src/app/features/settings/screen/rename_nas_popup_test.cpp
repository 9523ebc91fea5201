// The rename popup's form (its checks, in the field's own units, and what a failed or
// refused save shows) and the popup's triggers without a screen, on virtual time.

#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>

#include "core/api/api_exception.h"
#include "core/utils/pending.h"
#include "features/settings/screen/rename_nas_popup.h"
#include "support/test_support.h"

namespace lk {
namespace {

TEST(RenameNasForm, ChecksTheTrimmedNameInTheFieldsUnits) {
  struct Case {
    QString name;
    std::optional<QString> refusal;
  };
  const QString accent = QStringLiteral("é");
  // Each astral character is two UTF-16 units, as QML's maximumLength counts it.
  const QString astral = QString::fromUtf8("\xF0\x9F\x8C\xBF");
  const Case cases[] = {
      {QString(), QStringLiteral("Give your NAS a name.")},
      {QStringLiteral("   "), QStringLiteral("Give your NAS a name.")},
      {QStringLiteral("Den"), std::nullopt},
      {QString(100, QLatin1Char('a')), std::nullopt},
      {accent.repeated(100), std::nullopt},
      {QString(101, QLatin1Char('a')), QStringLiteral("Keep the name under 100 characters.")},
      {astral.repeated(50), std::nullopt},
      {astral.repeated(50) + QLatin1Char('a'), QStringLiteral("Keep the name under 100 characters.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(RenameNasForm::validationError(c.name.trimmed()), c.refusal);
  }
}

class RenameNasFormSave : public ::testing::Test {
protected:
  // Each rename waits for the test to settle it.
  RenameNasForm::Rename rename() {
    return [this](QString name) -> QCoro::Task<void> {
      sent.append(name);
      answer = Pending<>::create();
      return waitFor(answer);
    };
  }
  static QCoro::Task<void> waitFor(std::shared_ptr<Pending<>> answer) { co_await *answer; }

  QStringList sent;
  std::shared_ptr<Pending<>> answer;
};

TEST_F(RenameNasFormSave, SavesTheTrimmedNameOnceAndEndsBusy) {
  RenameNasForm form(rename());
  QSignalSpy saved(&form, &RenameNasForm::saved);
  form.save(QStringLiteral("  Den  "));
  EXPECT_TRUE(form.busy());
  form.save(QStringLiteral("Other"));  // while busy: nothing
  EXPECT_EQ(sent, QStringList{QStringLiteral("Den")});
  answer->set();
  test::drainEvents();
  EXPECT_EQ(saved.count(), 1);
  // The popup closes now; the flag stays set.
  EXPECT_TRUE(form.busy());
}

TEST_F(RenameNasFormSave, AFailureShowsItsTextAndTheFieldClearsIt) {
  struct Case {
    std::exception_ptr failure;
    const char* shown;
  };
  const Case cases[] = {
      {std::make_exception_ptr(ApiException(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Admins only"))),
       "Admins only"},
      {std::make_exception_ptr(std::runtime_error("socket closed")),
       "Could not reach the device. Check the connection and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    RenameNasForm form(rename());
    QSignalSpy saved(&form, &RenameNasForm::saved);
    form.save(QStringLiteral("Den"));
    answer->fail(c.failure);
    test::drainEvents();
    EXPECT_FALSE(form.busy());
    EXPECT_EQ(form.error(), QString::fromUtf8(c.shown));
    EXPECT_EQ(saved.count(), 0);
    form.clearError();
    EXPECT_EQ(form.error(), QString());
  }
  // A refused name never goes out.
  RenameNasForm form(rename());
  sent.clear();
  form.save(QStringLiteral("   "));
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_EQ(form.error(), QStringLiteral("Give your NAS a name."));
}

// The flag and the calls the popup makes of it, without any screen to show on.
struct Flag {
  bool value = false;
  int consumed = 0;
  int rearmed = 0;
  QObject source;  // emits nothing itself: the test calls the watchers
  std::vector<std::function<void()>> watchers;
};

RenameNasPopupDeps depsOf(Flag& flag) {
  RenameNasPopupDeps d;
  d.justClaimed = [&flag] { return flag.value; };
  d.consumeJustClaimed = [&flag] {
    ++flag.consumed;
    return std::exchange(flag.value, false);
  };
  d.rearmJustClaimed = [&flag] {
    ++flag.rearmed;
    flag.value = true;
  };
  d.watchDiscovery = [&flag](QObject* context, std::function<void()> changed) {
    QPointer<QObject> alive(context);
    flag.watchers.push_back([alive, changed] {
      if (alive) changed();
    });
  };
  d.rootScreen = [] { return nullptr; };
  return d;
}

TEST(RenameNasPopupTriggers, WithoutAScreenTheFlagIsConsumedAndNotRearmed) {
  Flag flag;
  RenameNasPopup popup(depsOf(flag));
  QObject caller;
  flag.value = true;
  popup.consumeAndShow(&caller);
  EXPECT_FALSE(flag.value);
  EXPECT_EQ(flag.consumed, 1);
  EXPECT_EQ(flag.rearmed, 0);
  EXPECT_EQ(popup.shownModal(), nullptr);
  // A clear flag: consumed again, nothing shown.
  popup.consumeAndShow(&caller);
  EXPECT_EQ(flag.consumed, 2);
}

TEST(RenameNasPopupTriggers, TheListenerFiresOnEachRiseWhileItsCallerLives) {
  Flag flag;
  RenameNasPopup popup(depsOf(flag));
  auto caller = std::make_unique<QObject>();
  popup.maybeShow(caller.get());
  popup.maybeShow(caller.get());  // a second build adds no listener
  ASSERT_EQ(flag.watchers.size(), 1u);
  const auto changed = [&flag] {
    for (const auto& watcher : flag.watchers) watcher();
  };
  changed();  // no rise
  EXPECT_EQ(flag.consumed, 0);
  flag.value = true;
  changed();
  EXPECT_EQ(flag.consumed, 1);
  changed();  // the flag went clear: the next change is no rise either
  EXPECT_EQ(flag.consumed, 1);
  flag.value = true;
  changed();
  EXPECT_EQ(flag.consumed, 2);
  caller.reset();
  flag.value = true;
  changed();
  EXPECT_EQ(flag.consumed, 2);
}

}  // namespace
}  // namespace lk
