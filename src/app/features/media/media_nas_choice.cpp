/*
 * Answers which NAS the media section works with and whether the user is a guest there, derives
 * the text that tells one session setup from another, and builds a client for the case without a
 * session. The first three are plain functions of the account card or one of its entries and keep
 * no state. For the choice, an unknown card and a card without the id differ: the first keeps the
 * chosen id, the second drops it.
 */
#include "features/media/media_nas_choice.h"

#include "core/api/api_exception.h"
#include "core/http/http_interceptor.h"

namespace lk {

std::optional<QString> effectiveMediaNasId(const std::optional<QString>& chosen,
                                           const std::optional<AccountCard>& card) {
  if (!chosen) return std::nullopt;
  if (card && card->activeDeviceId == chosen) return std::nullopt;
  if (card && !card->find(*chosen)) return std::nullopt;
  return chosen;
}

std::optional<QString> mediaSessionKey(const CardNasEntry* entry) {
  if (!entry) return std::nullopt;
  const QString none = QStringLiteral("null");
  return QString::fromUtf8(entry->toConnectionProfile().toJsonText()) + u'|' +
         (entry->role.isEmpty() ? none : entry->role) + u'|' + entry->registryKey.value_or(none);
}

bool nasIsGuest(const std::optional<AccountCard>& card, const std::optional<QString>& nasId) {
  if (!card) return false;
  // An id that is given is looked up as it is, so one the card does not list yields false and
  // never the active NAS's role.
  const std::optional<QString> id = nasId ? nasId : card->activeDeviceId;
  if (!id) return false;
  const CardNasEntry* entry = card->find(*id);
  return entry && entry->role == QLatin1String("guest");
}

namespace {

class RejectAll final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    HttpFailure failure(HttpFailureKind::unknown, request, QString::fromLatin1(api_codes::kNotConnectedMessage));
    // The failure kind says only unknown; the cause is what lets a caller tell not connected from
    // other errors.
    failure.setCause(std::make_exception_ptr(ApiException(QString::fromLatin1(api_codes::kNotConnected),
                                                          QString::fromLatin1(api_codes::kNotConnectedMessage))));
    co_return InterceptorAction::reject(std::move(failure));
  }
};

}  // namespace

std::shared_ptr<HttpClient> makeNotConnectedClient(TimerSource& timers) {
  auto client = HttpClient::create(HttpClientOptions{}, timers);
  client->addInterceptor(std::make_shared<RejectAll>());
  return client;
}

}  // namespace lk
