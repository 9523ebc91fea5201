#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/connection_profile.h"
#include "core/network/nas_connection_state.h"
#include "core/utils/timer_source.h"

namespace lk {

struct ResolvedEndpoint {
  QString baseUrl;
  ConnTransport transport = ConnTransport::offline;

  bool operator==(const ResolvedEndpoint&) const = default;
};

// The winning endpoint of a race, or none when no rung answered.
using RaceOutcome = std::optional<ResolvedEndpoint>;

// Whether a URL reaches the NAS; a throw counts as no.
using EndpointProbe = std::function<QCoro::Task<bool>(QString url)>;
// The caller's peer-to-peer dial, tried last by resolveEndpoint.
using P2pDial = std::function<QCoro::Task<std::optional<ResolvedEndpoint>>()>;

// "http://<ip>:<port>" for each LAN address, in order; addresses that are no plain
// host are left out.
QStringList lanUrls(const ConnectionProfile& profile);
// "https://<domain>" when the block is enabled, healthy and has a valid domain.
std::optional<QString> customDomainUrl(const ConnectionProfile& profile);
// The tunnel URL when the block is enabled and the URL is a plain https base URL.
std::optional<QString> cloudflareUrl(const ConnectionProfile& profile);

// Delay after the start of a race at which a rung's attempt starts.
qint64 raceDelayMs(ConnRung rung);

QList<ConnRung> eligibleRungs(bool hasP2pClient, bool web, const ConnectionProfile& profile,
                              const std::optional<QString>& servingOrigin);

// Probes every URL at once; the first that answers yes wins, later answers are ignored.
QCoro::Task<std::optional<QString>> firstSuccessfulUrl(QStringList urls, EndpointProbe probe);

// The staggered race: rungs grouped into tiers by delay; a tier starts at its delay, or
// at once when every running attempt has failed. The first endpoint wins; when the
// race ends no timer of it is left and later results change nothing. Attempts still
// running are left to finish unheeded.
QCoro::Task<RaceOutcome> raceEndpoints(EndpointProbe probe, ConnectionProfile profile, QList<ConnRung> rungs,
                                       std::optional<QString> servingOrigin, TimerSource& timers);

// One route after another: origin, LAN (all addresses at once), custom domain, then
// the tunnel, and last the caller's dial.
QCoro::Task<std::optional<ResolvedEndpoint>> resolveDirectEndpoint(ConnectionProfile profile, EndpointProbe probe,
                                                                   bool web, std::optional<QString> servingOrigin);
QCoro::Task<std::optional<ResolvedEndpoint>> resolveCloudflareEndpoint(ConnectionProfile profile, EndpointProbe probe);
QCoro::Task<std::optional<ResolvedEndpoint>> resolveEndpoint(ConnectionProfile profile, EndpointProbe probe, bool web,
                                                             std::optional<P2pDial> p2pDial,
                                                             std::optional<QString> servingOrigin);

// What the data plane is handed: resolution for one profile with an optional dial.
using EndpointResolveFn =
    std::function<QCoro::Task<std::optional<ResolvedEndpoint>>(ConnectionProfile, std::optional<P2pDial>)>;
// The identity probe: the health at a base URL answers and names this device id.
using IdentityProbe = std::function<QCoro::Task<bool>(QString baseUrl, QString deviceId)>;

// Binds the identity probe for the profile's device id; no serving origin and not on
// the web, as on the desktop.
EndpointResolveFn makeEndpointResolveFn(IdentityProbe identityProbe);

}  // namespace lk
