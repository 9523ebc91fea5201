#pragma once

#include <QList>
#include <QObject>

#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// Declaration order is the fixed sort order used to compare lists of kinds.
enum class ConnectivityKind { wifi, ethernet, mobile, vpn, bluetooth, satellite, other, none };

using ConnectivityKinds = QList<ConnectivityKind>;

ConnectivityKinds sortedKinds(ConnectivityKinds kinds);
// Some kind other than none is present.
bool hasAnyLink(const ConnectivityKinds& kinds);

// The platform's connectivity service: the current kinds, and `changed` whenever
// they differ from the previously delivered list.
class ConnectivityService : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // May throw when the platform cannot be asked.
  virtual QCoro::Task<ConnectivityKinds> check() = 0;
  // check(), with a failure as none.
  QCoro::Task<std::optional<ConnectivityKinds>> tryCheck();

signals:
  void changed(const lk::ConnectivityKinds& kinds);
  void changeFailed(const QString& error);

protected:
  // Emits `changed` only when kinds differ from the last list published.
  void publish(const ConnectivityKinds& kinds);

private:
  std::optional<ConnectivityKinds> lastPublished_;
};

// A service whose kinds a test (or a test run) sets by hand.
class FixedConnectivityService final : public ConnectivityService {
  Q_OBJECT
public:
  explicit FixedConnectivityService(ConnectivityKinds kinds = {}, QObject* parent = nullptr)
      : ConnectivityService(parent), kinds_(std::move(kinds)) {}

  QCoro::Task<ConnectivityKinds> check() override;

  void setFailing(bool fail) { fail_ = fail; }
  // Sets the current kinds and delivers them on the change stream.
  void deliver(const ConnectivityKinds& kinds);
  void deliverError(const QString& error) { emit changeFailed(error); }
  int checks() const { return checks_; }

private:
  ConnectivityKinds kinds_;
  bool fail_ = false;
  int checks_ = 0;
};

}  // namespace lk
