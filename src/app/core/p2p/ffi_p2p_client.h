#pragma once

#include <QHash>
#include <memory>

#include "core/p2p/p2p_client.h"

namespace lk {

struct AppConfig;

// The P2P client over the real library, opened at run time. Every library call runs
// on a worker thread of its own and comes back to the caller's event loop; the maps
// live on that loop and need no lock. Operations stay safe when the client is
// destroyed while a call runs (the call's state outlives it).
class FfiP2PClient final : public P2PClient {
public:
  struct Options {
    // Sent as "signal_url": the cloud service's base address.
    QString signalBaseUrl;
    // The library file to open; empty: beside the executable, else the loader's search path.
    QString libraryPath;
  };

  explicit FfiP2PClient(Options options);
  ~FfiP2PClient() override;

  QCoro::Task<std::optional<P2PSession>> connectFor(QString key, P2PDetails details, QString accessToken,
                                                    std::optional<QString> idToken,
                                                    std::optional<QString> refreshToken) override;
  QCoro::Task<void> closeFor(QString key) override;
  QCoro::Task<void> closeAll() override;
  std::optional<P2PSession> sessionFor(const QString& key) const override;
  std::optional<P2PFailure> lastFailureFor(const QString& key) const override;
  std::optional<P2PConnectTiming> lastTimingFor(const QString& key) const override;
  QCoro::Task<std::optional<QString>> handoffBase(QString key, QString fileId, QDateTime expiry) override;
  QCoro::Task<std::optional<QString>> probeNat() override;
  std::optional<QString> unavailableDetail() const override;
  bool libraryWillNotLoad() const override;

private:
  struct State {
    Options options;
    QHash<QString, P2PSession> sessions;
    QHash<QString, P2PFailure> failures;
    QHash<QString, P2PConnectTiming> timings;
    std::optional<QString> unavailableDetail;
    bool libraryWillNotLoad = false;
  };
  std::shared_ptr<State> state_;
};

// The P2P client of the application; none in a test run (tests build their own).
std::shared_ptr<P2PClient> p2pClientProvider(const AppConfig& config);

}  // namespace lk
