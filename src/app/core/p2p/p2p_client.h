#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/p2p/p2p_details.h"

namespace lk {

// One open peer-to-peer session, served by the library on a loopback port.
struct P2PSession {
  int port = 0;
  QString pathToken;
  // The base address under which the NAS is reached through the session.
  QString loopbackBase() const;
  bool operator==(const P2PSession&) const = default;
};

// Why a connect gave no session.
enum class P2PFailure { punch, gather, seal, signal, dial, proxy, invalid, unavailable };
QString toString(P2PFailure failure);

// How long each stage of the last connect took.
struct P2PConnectTiming {
  // Stage name and milliseconds, in the order the library reported them.
  QList<QPair<QString, qint64>> stageMillis;
  std::optional<QString> failedAt;
  bool gatherDegraded = false;
  // "connect timing: gather=12ms punch=30ms · failed at dial".
  QString logLine() const;
};

// The binding of the peer-to-peer library. The empty key is the primary session of
// the active NAS; other keys are device ids. No operation throws.
class P2PClient {
public:
  virtual ~P2PClient() = default;
  virtual QCoro::Task<std::optional<P2PSession>> connectFor(QString key, P2PDetails details, QString accessToken,
                                                            std::optional<QString> idToken,
                                                            std::optional<QString> refreshToken) = 0;
  virtual QCoro::Task<void> closeFor(QString key) = 0;
  virtual QCoro::Task<void> closeAll() = 0;
  virtual std::optional<P2PSession> sessionFor(const QString& key) const = 0;
  virtual std::optional<P2PFailure> lastFailureFor(const QString& key) const = 0;
  virtual std::optional<P2PConnectTiming> lastTimingFor(const QString& key) const = 0;
  virtual QCoro::Task<std::optional<QString>> handoffBase(QString key, QString fileId, QDateTime expiry) = 0;
  // This device's NAT mapping type, none when it cannot be told.
  virtual QCoro::Task<std::optional<QString>> probeNat() = 0;
  // Set after a connect whose library call failed.
  virtual std::optional<QString> unavailableDetail() const = 0;
  virtual bool libraryWillNotLoad() const = 0;

  QCoro::Task<std::optional<P2PSession>> connect(P2PDetails details, QString accessToken,
                                                 std::optional<QString> idToken, std::optional<QString> refreshToken) {
    return connectFor(QString(), std::move(details), std::move(accessToken), std::move(idToken),
                      std::move(refreshToken));
  }
  QCoro::Task<void> close() { return closeFor(QString()); }
};

}  // namespace lk
