/*
 * Builds the texts of a peer-to-peer session: its loopback address, the word for a failure, and
 * the one-line timing report of a connect.
 */
#include "core/p2p/p2p_client.h"

#include <QStringList>

namespace lk {

QString P2PSession::loopbackBase() const {
  // No slash follows the token: port 8080 with token abc ends in ":8080/abc", so a path appended
  // to it must bring its own.
  return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QLatin1Char('/') + pathToken;
}

QString toString(P2PFailure failure) {
  switch (failure) {
    case P2PFailure::punch:
      return QStringLiteral("punch");
    case P2PFailure::gather:
      return QStringLiteral("gather");
    case P2PFailure::seal:
      return QStringLiteral("seal");
    case P2PFailure::signal:
      return QStringLiteral("signal");
    case P2PFailure::dial:
      return QStringLiteral("dial");
    case P2PFailure::proxy:
      return QStringLiteral("proxy");
    case P2PFailure::invalid:
      return QStringLiteral("invalid");
    case P2PFailure::unavailable:
      return QStringLiteral("unavailable");
  }
  // Reached only by a value outside the enumerators.
  return QStringLiteral("unknown");
}

QString P2PConnectTiming::logLine() const {
  static const QStringList known = {
      QStringLiteral("gather"),      QStringLiteral("seal"),  QStringLiteral("offer"), QStringLiteral("await_answer"),
      QStringLiteral("open_answer"), QStringLiteral("punch"), QStringLiteral("dial"),  QStringLiteral("loopback")};
  QStringList items;
  auto item = [](const QPair<QString, qint64>& entry) {
    return entry.first + QLatin1Char('=') + QString::number(entry.second) + QStringLiteral("ms");
  };
  // Known stages come out in this fixed order, whatever order they were reported in: punch=30,
  // x=5, gather=12 prints gather, punch, x. The break keeps only the first entry of a repeated
  // stage.
  for (const auto& stage : known) {
    for (const auto& entry : stageMillis) {
      if (entry.first == stage) {
        items << item(entry);
        break;
      }
    }
  }
  // Stages outside the list follow in reported order, repeats included, so a new stage name still
  // shows.
  for (const auto& entry : stageMillis) {
    if (!known.contains(entry.first)) items << item(entry);
  }
  QString line = QStringLiteral("connect timing: ") + items.join(QLatin1Char(' '));
  if (failedAt) line += QStringLiteral(" · failed at ") + *failedAt;
  if (gatherDegraded) line += QStringLiteral(" · no public address for this device");
  return line;
}

}  // namespace lk
