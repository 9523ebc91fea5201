/*
 * Keeps the custom-domain form in line with the health the NAS reports. loadProfile() is the one
 * writer of the addresses, health and expiry; creation, the poll and a save all go through it. Two
 * counters guard the overlap: `poll_` ends the chain of an earlier poll, and the profile read
 * numbers drop answers that arrive out of order.
 */
#include "features/admin/remote_access/custom_domain_section_model.h"

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/network/connection_profile.h"
#include "features/admin/remote_access/remote_access_impact.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("settings");

}  // namespace

QString customDomainTestErrorText(const QString& code, const QString& message) {
  if (code == u"NETWORK_DNS_MISMATCH")
    return QStringLiteral("This domain does not point at this device yet. Check the DNS record and try again.");
  if (code == u"NETWORK_UNREACHABLE")
    return QStringLiteral(
        "This device could not be reached from the internet. Check that ports 80 and 443 are forwarded to it.");
  if (code == u"RATE_LIMIT_ACME")
    return QStringLiteral("Too many certificate requests recently. Wait a while and try again.");
  if (code == u"NETWORK_PORT_BIND_DENIED")
    return QStringLiteral("This device does not have permission to use ports 80 and 443.");
  if (code == u"NETWORK_PORT_IN_USE")
    return QStringLiteral("Another program is already using port 80 or 443 on this device.");
  return message;
}

QString portForwardText(const QStringList& lanAddresses) {
  if (lanAddresses.isEmpty()) return QStringLiteral("Port-forward this device once its address is detected.");
  return QStringLiteral("Port-forward this to: ") + lanAddresses.join(QStringLiteral(", ")) +
         QStringLiteral(" (ports 80 and 443).");
}

// `timers` is dereferenced here, so it must not be null. The timer is built from `deps_`, which
// therefore has to stay declared before `pollTimer_`.
CustomDomainSectionModel::CustomDomainSectionModel(CustomDomainSectionDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), pollTimer_(*deps_.timers) {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  bool enabled = false;
  if (settings) {
    const RemoteAccessConfig& config = settings->state().remoteAccess;
    domain_ = config.customDomain;
    email_ = config.acmeEmail;
    enabled = config.customDomainEnabled;
  }
  scope_.start(start(enabled));
}

CustomDomainSectionModel::~CustomDomainSectionModel() = default;

void CustomDomainSectionModel::setDomain(const QString& domain) {
  if (domain == domain_) return;
  domain_ = domain;
  emit changed();
}

void CustomDomainSectionModel::setEmail(const QString& email) {
  if (email == email_) return;
  email_ = email;
  emit changed();
}

QString CustomDomainSectionModel::dnsText() const {
  return QStringLiteral("Create an A record for ") + domain_.trimmed() +
         QStringLiteral(" pointing at your home's public IP address (check your router, or search \"what is my IP\").");
}

QString CustomDomainSectionModel::liveText() const {
  if (!healthy_ || !certExpiry_) return QString();
  return QStringLiteral("Live — certificate renews before ") + formatCertExpiry(*certExpiry_) + QStringLiteral(".");
}

// The blank and already-running checks are made here; runTest() repeats neither, so code that
// calls it directly has to make them.
void CustomDomainSectionModel::test() {
  if (domainBlank() || testing_) return;
  scope_.start(runTest());
}

// Only activating needs a domain: disabling works with an emptied field too.
void CustomDomainSectionModel::save(bool enabled) {
  if (saving_ || (enabled && domainBlank())) return;
  scope_.start(runSave(enabled));
}

void CustomDomainSectionModel::submitEmail() { save(true); }

// `healthy_` starts false, so the profile has to be read before the decision, or a live domain
// would be polled as well. A failed read leaves it false and the poll starts.
QCoro::Task<void> CustomDomainSectionModel::start(bool enabledAtCreation) {
  co_await scope_(loadProfile());
  if (enabledAtCreation && !healthy_) startPoll();
}

// A failure changes nothing and shows nothing.
QCoro::Task<void> CustomDomainSectionModel::loadProfile() {
  std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
  if (!repo) co_return;
  // Numbered before the wait, so the numbers follow the order of sending, not of arrival.
  const std::uint64_t read = ++profileReadsStarted_;
  std::optional<ConnectionProfile> profile;
  try {
    // This `read` hides the number of the same name inside the try block only; the comparison
    // below uses the number.
    auto read = co_await scope_(repo->getConnectionProfile());
    profile = std::move(read);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // A poll read, the load after a save and the one at creation can be out at once: an
  // answer older than the one shown would bring back stale health.
  if (!profile || read <= profileReadShown_) co_return;
  // With reads 3 and 4 out and 4 landing first, this becomes 4 and the late 3 is dropped. Had 4
  // failed, 3 would still be shown.
  profileReadShown_ = read;
  lan_ = profile->lan.ips;
  healthy_ = profile->customDomain.healthy;
  certExpiry_ = profile->customDomain.certExpiry;
  emit changed();
}

void CustomDomainSectionModel::startPoll() {
  stopPoll();
  pollReads_ = 0;
  armPoll(poll_);
}

// Stopping the timer cancels a shot still waiting; the new number ends a read already under way,
// which the timer can't reach.
void CustomDomainSectionModel::stopPoll() {
  pollTimer_.stop();
  ++poll_;
}

// The wait counts from the end of the previous read, so 17 reads at 7 seconds take about two
// minutes plus the reads' own time.
void CustomDomainSectionModel::armPoll(std::uint64_t poll) {
  pollTimer_.startSingleShot(kPollIntervalMs, [this, poll] { scope_.start(pollRead(poll)); });
}

QCoro::Task<void> CustomDomainSectionModel::pollRead(std::uint64_t poll) {
  if (poll != poll_) co_return;
  ++pollReads_;
  // A count, not a flag: a read of an ended poll can still be running when one of the new poll
  // begins. It keeps polling() true while the timer is idle.
  ++pollReadsRunning_;
  co_await scope_(loadProfile());
  --pollReadsRunning_;
  // Checked again because a save may have replaced the poll during the wait; `pollReads_` then
  // belongs to the new one.
  if (poll != poll_) co_return;
  if (healthy_ || pollReads_ >= kPollReads) co_return;
  armPoll(poll);
}

QCoro::Task<void> CustomDomainSectionModel::runTest() {
  std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
  if (!repo) co_return;
  const QString domain = domain_.trimmed();
  const QString email = email_.trimmed();
  testing_ = true;
  testPassed_ = false;
  testError_.reset();
  emit changed();
  // The outcome gathers in locals, so the three members change together under one signal.
  bool passed = false;
  std::optional<QString> error;
  try {
    co_await scope_(repo->testCustomDomain(domain, email));
    passed = true;
  } catch (const OwnerGone&) {
    throw;
  } catch (const ApiException& e) {
    error = customDomainTestErrorText(e.code(), e.message());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    error = QStringLiteral("Something went wrong while testing this domain.");
  }
  testing_ = false;
  testPassed_ = passed;
  testError_ = error;
  emit changed();
}

QCoro::Task<void> CustomDomainSectionModel::runSave(bool enabled) {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  if (!settings) co_return;
  const QString domain = domain_.trimmed();
  const QString email = email_.trimmed();
  saving_ = true;
  emit changed();
  try {
    co_await scope_(settings->saveCustomDomain(domain, email, enabled));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // A malformed answer: the controller's state shows what it could; the section
    // must not stay saving.
    rethrowIfProgrammingError(kComponent);
  }
  // Runs after a failed save too, and before `saving_` falls, so the choice below rests on the
  // newest health that could be read.
  co_await scope_(loadProfile());
  saving_ = false;
  if (!enabled || healthy_)
    stopPoll();
  else
    startPoll();
  emit changed();
}

}  // namespace lk
