/*
 * Reads one NAS's vitals over HTTP and derives the account's NAS list. For vitals it picks a
 * client, fetches and parses the answer, then turns byte counters into rates against the sample
 * kept for that NAS in lastCounters_. For the list it prefers the account card and uses the cached
 * connection profile when the card gives neither rows nor a definite "none". Parsing comes before
 * the sample is replaced, so an answer that fails there leaves the rates' baseline alone.
 */
#include "features/dashboard/dashboard_repository.h"

#include <QJsonObject>

#include <algorithm>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"
#include "core/utils/timer_source.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("dashboard");

// Uses the JSON the client has already decoded and parses the raw body when there is none. A list
// or a bare value throws.
QJsonObject vitalsObject(const HttpResponse& response) {
  const QJsonValue value = response.json.isUndefined() ? json_read::parse(response.body) : response.json;
  if (!value.isObject()) throw JsonFormatError(QStringLiteral("vitals: the answer is not a JSON object"));
  return value.toObject();
}

std::optional<QString> firstAddress(const EndpointDetails& lan) {
  if (lan.ips.isEmpty()) return std::nullopt;
  return lan.ips.first();
}

// A growing counter over the elapsed microseconds, in megabits per second.
double rateOf(qint64 previous, qint64 current, qint64 elapsedMicros) {
  // A counter that went down has been restarted, so the difference means nothing and the rate is
  // 0.
  if (current <= previous) return 0.0;
  const double grown = static_cast<double>(current) - static_cast<double>(previous);
  // Bits per microsecond equal megabits per second: 6,250,000 bytes in 5,000,000 microseconds give
  // 50,000,000 / 5,000,000 = 10.
  return grown * 8 / static_cast<double>(elapsedMicros);
}

}  // namespace

DashboardRepository::DashboardRepository(Deps deps) : deps_(std::move(deps)) {}

QCoro::Task<NasDetails> DashboardRepository::getDetails(QString nasId) {
  const std::optional<QString> activeId = deps_.activeId ? deps_.activeId() : std::nullopt;
  std::shared_ptr<HttpClient> client;
  // With no active id the main client serves any NAS; another NAS needs a session client.
  if (!activeId || *activeId == nasId)
    client = deps_.activeClient ? deps_.activeClient() : nullptr;
  else
    client = deps_.sessionClient ? deps_.sessionClient(nasId) : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  HttpRequest request = HttpRequest::get(QString::fromLatin1(kVitalsPath));
  request.maxBodyBytes = kMaxVitalsBytes;
  HttpResponse response;
  try {
    response = co_await scope_(client->fetch(std::move(request)));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  const QJsonObject json = vitalsObject(response);
  VitalsReading reading = VitalsReading::fromJson(json);
  // Stores the new sample as it computes the rates, so it must follow fromJson, which can throw.
  const auto [rx, tx] = netRates(nasId, reading.netRxBytes, reading.netTxBytes);
  reading.readPictureCopies(json);
  co_return nasDetailsFrom(reading, rx, tx);
}

std::pair<double, double> DashboardRepository::netRates(const QString& nasId, qint64 rx, qint64 tx) {
  const QDateTime now = deps_.timers->now();
  // Copied out before the insert below overwrites it.
  const std::optional<CounterSample> previous =
      lastCounters_.contains(nasId) ? std::optional<CounterSample>(lastCounters_.value(nasId)) : std::nullopt;
  lastCounters_.insert(nasId, CounterSample{now, rx, tx});
  if (!previous) return {0.0, 0.0};
  const qint64 elapsedMicros = previous->at.msecsTo(now) * 1000;
  // No time passed or the clock went back: this avoids a division by zero and a negative rate. The
  // new sample is already stored.
  if (elapsedMicros <= 0) return {0.0, 0.0};
  return {rateOf(previous->rx, rx, elapsedMicros), rateOf(previous->tx, tx, elapsedMicros)};
}

bool DashboardRepository::appOnly(const P2PDetails& p2p, const CloudflareDetails& cloudflare,
                                  const CustomDomainDetails& domain, bool hasP2pClient) {
  // A custom domain counts only when enabled and healthy, whereas the tunnel counts as soon as it
  // is enabled.
  const bool domainServes = domain.enabled && domain.healthy;
  return p2p.enabled && !hasP2pClient && !cloudflare.enabled && !domainServes;
}

QList<NasSummary> DashboardRepository::rowsFromCard(const AccountCard& card, bool hasP2pClient) {
  QList<CardNasEntry> entries = card.nases;
  const QString activeId = card.activeDeviceId.value_or(QString());
  // Tests for an active id first; otherwise a missing one, read as empty text, would match an
  // entry with an empty id.
  const auto isActive = [&](const CardNasEntry& e) { return card.activeDeviceId && e.deviceId == activeId; };
  std::stable_sort(entries.begin(), entries.end(), [&](const CardNasEntry& a, const CardNasEntry& b) {
    if (isActive(a) != isActive(b)) return isActive(a);
    // The strict comparison makes equal times count as equal, and the stable sort then keeps them
    // in card order.
    return a.lastSeen.micros > b.lastSeen.micros;
  });
  QList<NasSummary> rows;
  rows.reserve(entries.size());
  for (const CardNasEntry& entry : entries) {
    const bool active = isActive(entry);
    NasSummary row;
    row.id = entry.deviceId;
    row.name = entry.name;
    row.role = nasRoleFromText(entry.role);
    row.registryKey = entry.registryKey;
    row.tombstoneKind = entry.tombstoneKind;
    row.online = active && (entry.lan.healthy || entry.cloudflare.healthy);
    row.probed = active;
    row.lanAddress = firstAddress(entry.lan);
    row.appOnly = appOnly(entry.p2p, entry.cloudflare, entry.customDomain, hasP2pClient);
    rows.append(std::move(row));
  }
  return rows;
}

QCoro::Task<QList<NasSummary>> DashboardRepository::getNasList() {
  // A missing reader is treated like a failed read and leads to the cached profile.
  bool readFailed = !deps_.readCard;
  CardReadResult read;
  if (!readFailed) {
    try {
      read = co_await scope_(deps_.readCard());
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      // Only a flag is set here, because co_await is not allowed inside a catch handler; the
      // fallback is awaited further down.
      readFailed = true;
    }
  }
  if (!readFailed) {
    // An empty card does not settle the matter by itself: unless the read is authoritative, the
    // cached profile is still tried.
    if (read.card && !read.card->nases.isEmpty()) co_return rowsFromCard(*read.card, deps_.hasP2pClient);
    // The cloud says so: no NAS, whatever is cached.
    if (read.authoritative) co_return QList<NasSummary>();
  }
  auto fallback = co_await scope_(fallbackList());
  co_return fallback;
}

// Gives at most one row, built from the cached profile; a missing or failed load gives an empty
// list.
QCoro::Task<QList<NasSummary>> DashboardRepository::fallbackList() {
  std::optional<ConnectionProfile> profile;
  if (deps_.loadCachedProfile) {
    try {
      profile = co_await scope_(deps_.loadCachedProfile());
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  QList<NasSummary> rows;
  if (!profile) co_return rows;
  NasSummary row;
  row.id = profile->deviceId.isEmpty() ? QString::fromLatin1(kFallbackNasId) : profile->deviceId;
  row.name = profile->deviceName.isEmpty() ? QString::fromLatin1(kFallbackNasName) : profile->deviceName;
  row.role = NasRole::admin;
  row.online = profile->lan.healthy || profile->cloudflare.healthy;
  // Set even when both endpoints are unhealthy, so the row shows as offline and not as still
  // unchecked.
  row.probed = true;
  row.lanAddress = firstAddress(profile->lan);
  row.appOnly = appOnly(profile->p2p, profile->cloudflare, profile->customDomain, deps_.hasP2pClient);
  rows.append(std::move(row));
  co_return rows;
}

}  // namespace lk
