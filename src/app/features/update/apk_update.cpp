/*
 * Finds out once whether a newer phone release exists and keeps its tag. The constructor starts
 * compute(), which awaits newerTag(): the platform is checked first, then the installer's name,
 * then the feed is read and its version compared, and each of these steps can end the search with
 * none. A malformed answer throws while it is parsed, and fetchLatestReleaseTag() turns that into
 * none. openDownloadPage() runs in the same task scope but changes neither the tag nor the loading
 * flag.
 */
#include "features/update/apk_update.h"

#include <QJsonObject>

#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("apk_update");

// One run of ASCII digits from `at`, moved past it; none when there is none or it
// does not fit 64 bits.
std::optional<quint64> readNumber(const QString& text, qsizetype& at) {
  const qsizetype start = at;
  quint64 value = 0;
  bool fits = true;
  while (at < text.size() && text[at] >= QLatin1Char('0') && text[at] <= QLatin1Char('9')) {
    const quint64 digit = quint64(text[at].unicode() - '0');
    // Tested before multiplying, so value never wraps. With value 1844674407370955161 a digit 5
    // still fits, since (max - 5) / 10 is that same number; a digit 6 gives a limit one lower and
    // fails. The loop goes on after a failure, so `at` still ends past the whole run.
    if (value > (~quint64(0) - digit) / 10) fits = false;
    if (fits) value = value * 10 + digit;
    ++at;
  }
  if (at == start || !fits) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::array<quint64, 3>> parseReleaseVersion(const QString& text) {
  qsizetype at = text.startsWith(QLatin1Char('v')) ? 1 : 0;
  std::array<quint64, 3> parts{};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != QLatin1Char('.')) return std::nullopt;
      ++at;
    }
    const std::optional<quint64> number = readNumber(text, at);
    if (!number) return std::nullopt;
    parts[size_t(i)] = *number;
  }
  return parts;
}

bool isNewerVersion(const QString& latest, const QString& running) {
  const auto a = parseReleaseVersion(latest);
  const auto b = parseReleaseVersion(running);
  // Both sides must hold a version before they are dereferenced below; "1.1" already fails in the
  // third round, where a dot is expected at the end of the text.
  if (!a || !b) return false;
  return *a > *b;  // lexicographic: the first pair that differs decides
}

std::optional<QString> releaseTagFromFeed(int status, const QByteArray& body) {
  if (status != 200) return std::nullopt;
  const QJsonValue answer = json_read::parse(body);
  if (!answer.isObject()) throw JsonFormatError(QStringLiteral("the release feed's answer is not an object"));
  return json_read::text(answer.toObject(), QStringLiteral("tag_name"));
}

QCoro::Task<std::optional<QString>> fetchLatestReleaseTag(std::shared_ptr<HttpClient> client, QUrl feed) {
  if (!client || !feed.isValid() || feed.isEmpty()) co_return std::nullopt;
  HttpRequest request = HttpRequest::get(feed.toString(QUrl::FullyEncoded));
  request.responseType = ResponseType::bytes;
  request.totalTimeoutMs = ApkUpdateProvider::kFeedLimitMs;
  request.maxBodyBytes = ApkUpdateProvider::kMaxFeedBytes;
  // Every status is let through, so that releaseTagFromFeed() alone decides what a 404 or a 500
  // means.
  request.validateStatus = [](int) { return true; };
  try {
    QCoro::Task<HttpResponse> sending = client->fetch(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    co_return releaseTagFromFeed(response.status, response.body);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return std::nullopt;
}

ApkUpdateProvider::ApkUpdateProvider(ApkUpdateDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  scope_.start(compute());
}

ApkUpdateProvider::~ApkUpdateProvider() = default;

QCoro::Task<void> ApkUpdateProvider::compute() {
  std::optional<QString> found;
  try {
    auto tag = co_await scope_(newerTag());
    found = std::move(tag);
  } catch (...) {
    // An installer lookup that throws ends up here too, so the feed is not asked and the result is
    // none.
    rethrowIfProgrammingError(kComponent);
  }
  // Both fields are set before the one signal, so a slot that reads them sees the finished pair.
  loading_ = false;
  tag_ = std::move(found);
  emit changed();
}

QCoro::Task<std::optional<QString>> ApkUpdateProvider::newerTag() {
  // Only a phone build outside the store learns of releases here.
  if (deps_.platform.isWeb || deps_.platform.target != AppTargetPlatform::android) co_return std::nullopt;
  std::optional<QString> store;
  if (deps_.platform.installerStore) {
    QCoro::Task<std::optional<QString>> reading = deps_.platform.installerStore();
    auto name = co_await scope_(std::move(reading));
    store = std::move(name);
  }
  // An empty optional is unequal to any text, so a build whose store is unknown goes on to the
  // feed.
  if (store == QLatin1String(kPlayStoreInstaller)) co_return std::nullopt;
  std::shared_ptr<HttpClient> client = deps_.feedClient ? deps_.feedClient() : nullptr;
  QCoro::Task<std::optional<QString>> fetching = fetchLatestReleaseTag(std::move(client), deps_.feedUrl);
  auto latest = co_await scope_(std::move(fetching));
  if (!latest || !isNewerVersion(*latest, deps_.runningVersion)) co_return std::nullopt;
  co_return latest;
}

void ApkUpdateProvider::openDownloadPage() { scope_.start(openPage()); }

QCoro::Task<void> ApkUpdateProvider::openPage() {
  if (!deps_.openUrl) co_return;
  try {
    QCoro::Task<bool> opening = deps_.openUrl(deps_.downloadPageUrl);
    co_await scope_(std::move(opening));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

}  // namespace lk
