/*
 * Checks the registry through its public calls, with small lambdas as getters. The cases cover
 * order and replacement, the text given for a failing getter, the length cut, errors that must
 * escape, and the list of required names still missing.
 */
#include "core/bugreport/signal_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Readable failure output for texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

// A type of its own, so the expected text can show that the type's name is reported and the
// message "no NAS" is not.
struct SignalUnavailable : std::runtime_error {
  SignalUnavailable() : std::runtime_error("no NAS") {}
};

// Four names are registered and one answers none, so three entries remain. The failing getter in
// the middle must not stop those after it.
TEST(SignalRegistry, SnapshotKeepsOrderAndTurnsFailuresIntoText) {
  SignalRegistry registry;
  registry.registerSignal(QStringLiteral("app.version"), [] { return QStringLiteral("1.0"); });
  // The return type is spelled out because a lambda that only throws would be deduced as void,
  // which does not fit SignalGetter.
  registry.registerSignal(QStringLiteral("nas.name"), []() -> std::optional<QString> { throw SignalUnavailable(); });
  registry.registerSignal(QStringLiteral("auth.uid"), [] { return std::optional<QString>(); });
  registry.registerSignal(QStringLiteral("route.current"), [] { return QString(700, u'r'); });
  // Replaced where it stands, not moved to the end.
  registry.registerSignal(QStringLiteral("app.version"), [] { return QStringLiteral("2.0"); });

  const TextMap snapshot = registry.snapshot();
  ASSERT_EQ(snapshot.size(), 3);
  EXPECT_EQ(snapshot.entries()[0], std::make_pair(QStringLiteral("app.version"), QStringLiteral("2.0")));
  // The bare type name is expected, without the namespaces around it.
  EXPECT_EQ(snapshot.entries()[1],
            std::make_pair(QStringLiteral("nas.name"), QStringLiteral("<error: SignalUnavailable>")));
  EXPECT_FALSE(snapshot.contains(QStringLiteral("auth.uid")));
  EXPECT_EQ(snapshot.value(QStringLiteral("route.current")), QString(500, u'r'));
}

// The emoji takes two UTF-16 units, so the first value has 499 + 2 = 501. A cut at exactly 500
// would leave half a surrogate pair; the whole pair goes and 499 units remain.
TEST(SignalRegistry, CutsLikeCrumbsAndDoesNotMask) {
  SignalRegistry registry;
  const QString pair = QString::fromUtf16(u"\U0001F600");
  registry.registerSignal(QStringLiteral("a"), [pair] { return QString(499, u'x') + pair; });
  registry.registerSignal(QStringLiteral("b"), [] { return QStringLiteral("ann@example.com"); });
  const TextMap snapshot = registry.snapshot();
  EXPECT_EQ(snapshot.value(QStringLiteral("a")), QString(499, u'x'));
  EXPECT_EQ(snapshot.value(QStringLiteral("b")), QStringLiteral("ann@example.com"));
}

// std::logic_error stands for a programming error here, while the runtime_error above became text.
TEST(SignalRegistry, ProgrammingErrorsGoOnUp) {
  SignalRegistry registry;
  registry.registerSignal(QStringLiteral("a"), []() -> std::optional<QString> { throw std::logic_error("bug"); });
  EXPECT_THROW(registry.snapshot(), std::logic_error);
}

// An empty registry misses all 22 names; registering all but one leaves just that one.
TEST(SignalRegistry, MissingRequiredListsNamesInOrder) {
  SignalRegistry registry;
  EXPECT_EQ(registry.missingRequired(), SignalRegistry::requiredNames());
  EXPECT_EQ(SignalRegistry::requiredNames().size(), 22);
  for (const QString& name : SignalRegistry::requiredNames())
    if (name != QLatin1String("backend.version")) registry.registerSignal(name, [] { return QStringLiteral("x"); });
  EXPECT_EQ(registry.missingRequired(), QStringList{QStringLiteral("backend.version")});
}

}  // namespace
}  // namespace lk
