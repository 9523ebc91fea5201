/*
 * Turns the NAS's free address on or off and words the outcome. Both directions share run(), which
 * stores an error code and the direction it belongs to, not a sentence. errorText() builds the
 * sentence from that pair when asked, and tryAgain() repeats the stored direction. `busy_` keeps a
 * second request from starting while one is out.
 */
#include "features/admin/remote_access/larkspen_address_section_model.h"

#include "core/bugreport/programming_error.h"
#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("settings");

// Shared by the section's disabled text and the matching error code, so both read the same.
QString turnedOffByMakers(const QString& supportEmail) {
  return QStringLiteral("This address was turned off by Larkspen. Contact ") + supportEmail +
         QStringLiteral(" if you think that is a mistake.");
}

}  // namespace

// Covers turning on only. Codes are compared exactly, and one not listed here, such as the
// "UNKNOWN_ERROR" that run() sets, falls through to the generic sentence at the end.
QString gettingAddressErrorText(const QString& code, const QString& supportEmail) {
  if (code == u"NETWORK_LARKSPEN_ACCOUNT_LIMIT")
    return QStringLiteral(
        "This account already has 3 free Larkspen addresses. Release one on another NAS, or use your own domain.");
  if (code == u"NETWORK_LARKSPEN_POOL_FULL")
    return QStringLiteral(
        "Free Larkspen addresses are all taken right now. You can still use your own domain with the Cloudflare setup "
        "wizard below.");
  if (code == u"NETWORK_LARKSPEN_CLOSED")
    return QStringLiteral(
        "Free Larkspen addresses are not open yet. You can use your own domain with the Cloudflare setup wizard "
        "below.");
  if (code == u"NETWORK_LARKSPEN_RATE_LIMITED")
    return QStringLiteral("Too many tries in a short time. Please wait a little and try again.");
  if (code == u"NETWORK_LARKSPEN_DISABLED") return turnedOffByMakers(supportEmail);
  if (code == u"NETWORK_LARKSPEN_BAD_PORT")
    return QStringLiteral("This NAS is not listening on a port Larkspen can reach. Restart the NAS and try again.");
  if (code == u"NETWORK_LARKSPEN_BAD_REQUEST")
    return QStringLiteral("Larkspen could not understand this NAS's request. Update the NAS and try again.");
  if (code == u"NETWORK_LARKSPEN_UNAUTHORIZED")
    return QStringLiteral("Larkspen did not accept this NAS. Sign in again and try once more.");
  if (code == u"NETWORK_LARKSPEN_NAME_UNAVAILABLE")
    return QStringLiteral("We could not find a free name for this NAS. Try again in a moment.");
  if (code == u"NETWORK_LARKSPEN_UPSTREAM")
    return QStringLiteral("The address service had a hiccup. Please try again in a minute.");
  if (code == u"NETWORK_LARKSPEN_UNREACHABLE")
    return QStringLiteral("This NAS could not reach the address service. Check its internet connection and try again.");
  if (code == u"NETWORK_LARKSPEN_OWN_DOMAIN")
    return QStringLiteral(
        "This NAS already uses your own domain. Turn that off first if you want a free Larkspen address instead.");
  if (code == u"NETWORK_LARKSPEN_NO_IDENTITY")
    return QStringLiteral("This NAS is not set up yet. Finish claiming it first, then try again.");
  return QStringLiteral("Something went wrong getting a free address. Please try again.");
}

// The order matters: a lost answer leaves the outcome unknown in either direction, so it is
// handled first. After that, turning off has a single text whatever the code. For example,
// "NETWORK_LARKSPEN_UPSTREAM" gives the hiccup text when turning on, but the plain turning-off
// text otherwise.
QString larkspenAddressErrorText(const QString& code, bool turnOff, const QString& supportEmail) {
  if (code == u"RUNTIME_NETWORK")
    return turnOff ? QStringLiteral(
                         "The NAS did not answer, so it is not clear the address was turned off. Check "
                         "again once the NAS is reachable.")
                   : QStringLiteral(
                         "The NAS did not answer, so it is not clear the address was turned on. Check "
                         "again once the NAS is reachable.");
  if (turnOff) return QStringLiteral("Something went wrong turning the address off. Please try again.");
  return gettingAddressErrorText(code, supportEmail);
}

LarkspenAddressSectionModel::LarkspenAddressSectionModel(LarkspenAddressSectionDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

LarkspenAddressSectionModel::~LarkspenAddressSectionModel() = default;

// The code and `lastWasTurnOff_` must come from the same run, or a failed release would be
// described as a failed activation.
QString LarkspenAddressSectionModel::errorText() const {
  if (!errorCode_) return QString();
  return larkspenAddressErrorText(*errorCode_, lastWasTurnOff_, deps_.supportEmail);
}

QString LarkspenAddressSectionModel::disabledText() const { return turnedOffByMakers(deps_.supportEmail); }

// The literal ends in a dot, so the domain is expected without a leading one: "example.com" gives
// "name-xxxxxx.example.com".
QString LarkspenAddressSectionModel::sampleText() const {
  return QStringLiteral("One switch gives this NAS a name-xxxxxx.") + deps_.freeAddressDomain +
         QStringLiteral(" address that works from the web app, with no router setup.");
}

QString LarkspenAddressSectionModel::footerText() const {
  return QStringLiteral("Free addresses are for personal use only. To report misuse or ask for help, write to ") +
         deps_.supportEmail + QStringLiteral(".");
}

void LarkspenAddressSectionModel::turnOn() { scope_.start(run(false)); }
void LarkspenAddressSectionModel::turnOff() { scope_.start(run(true)); }
// Does nothing without a stored error. run() clears the code as it begins, so a second press
// during the retry is ignored.
void LarkspenAddressSectionModel::tryAgain() {
  if (!errorCode_ || busy_) return;
  scope_.start(run(lastWasTurnOff_));
}

// `host` is a bare host name, since the scheme is put in front here. The notice is optional:
// without a queue the address is still copied, while without a clipboard neither happens.
void LarkspenAddressSectionModel::copyAddress(const QString& host) {
  std::shared_ptr<Clipboard> clipboard = deps_.clipboard ? deps_.clipboard() : nullptr;
  if (!clipboard) return;
  clipboard->setText(QStringLiteral("https://") + host);
  NoticeQueue* notices = deps_.notices ? deps_.notices() : nullptr;
  if (notices) notices->showText(QStringLiteral("Address copied"));
}

QCoro::Task<void> LarkspenAddressSectionModel::run(bool turnOff) {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  // One flag for both directions, so turning off can't overtake a turn-on still waiting for its
  // answer.
  if (!settings || busy_) co_return;
  busy_ = true;
  errorCode_.reset();
  // Set together with clearing the old code and before the wait, so the earlier error is never
  // shown with the new direction.
  lastWasTurnOff_ = turnOff;
  emit changed();
  // Stays empty when the call brings back no code, which is how success is told from failure
  // below.
  std::optional<QString> code;
  try {
    if (turnOff) {
      code = co_await scope_(settings->releaseLarkspenAddress());
    } else {
      code = co_await scope_(settings->provisionLarkspenAddress());
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // A malformed answer: the section must not stay busy; the generic text shows.
    rethrowIfProgrammingError(kComponent);
    // Matches no listed code, so it ends in the generic text of the current direction.
    code = QStringLiteral("UNKNOWN_ERROR");
  }
  busy_ = false;
  // Assigned even when empty, and before the signal, so views learn of the idle state and the
  // result at once.
  errorCode_ = code;
  emit changed();
}

}  // namespace lk
