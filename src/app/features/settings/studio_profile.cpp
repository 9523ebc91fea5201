/*
 * Loads, stores and shares the studio branding of the active NAS. The repository does one HTTP
 * exchange per call, and the provider keeps the last profile and the last failure on top of it.
 * Each load gets a generation number and a Pending that callers of current() wait on; a load that
 * is no longer the newest may answer its waiters but not change the provider. A save that lands
 * during a load takes precedence over what that load read.
 */
#include "features/settings/studio_profile.h"

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("studio-profile");

QString textOrEmpty(const QJsonObject& json, const QString& key) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() || value.isNull()) return QString();
  const std::optional<QString> text = json_read::asText(value);
  if (!text) throw JsonFormatError(QStringLiteral("studio profile: \"%1\" is not a text").arg(key));
  return *text;
}

ApiException notConnected() {
  return ApiException(QString::fromLatin1(api_codes::kNotConnected),
                      QString::fromLatin1(api_codes::kNotConnectedMessage));
}

// One exchange: 404 means the NAS predates branding.
QCoro::Task<StudioProfile> exchange(std::shared_ptr<HttpClient> client, HttpRequest request) {
  // The coroutine holds its own reference to the client, so the exchange goes on if the repository
  // is dropped meanwhile. This failure reaches the caller when the task is awaited, not at the
  // call.
  if (!client) throw notConnected();
  std::optional<HttpResponse> response;
  try {
    response = co_await client->fetch(std::move(request));
  } catch (const HttpFailure& failure) {
    // Tested before the general conversion: as an ApiException a 404 would no longer be recognised
    // by studioBrandingUnsupported or failureText.
    if (failure.status() == 404) throw StudioProfileUnsupported();
    throw ApiException::fromDioError(failure);
  }
  // Outside the try block, so a malformed body is not handled by the HttpFailure branch above.
  co_return StudioProfile::fromJson(nasJsonBody(*response));
}

}  // namespace

StudioProfile StudioProfile::copyWith(std::optional<QString> newStudioName, std::optional<QString> newLogoFileId,
                                      std::optional<QString> newLogoFileName, bool clearLogo) const {
  StudioProfile copy = *this;
  if (newStudioName) copy.studioName = *newStudioName;
  // Returns early so that a new logo id passed along with clearLogo cannot bring a logo back.
  if (clearLogo) {
    copy.logoFileId.clear();
    copy.logoFileName.clear();
    return copy;
  }
  if (newLogoFileId) copy.logoFileId = *newLogoFileId;
  if (newLogoFileName) copy.logoFileName = *newLogoFileName;
  return copy;
}

StudioProfile StudioProfile::fromJson(const QJsonObject& json) {
  StudioProfile profile;
  profile.studioName = textOrEmpty(json, QStringLiteral("studio_name"));
  profile.logoFileId = textOrEmpty(json, QStringLiteral("logo_file_id"));
  profile.logoFileName = textOrEmpty(json, QStringLiteral("logo_file_name"));
  return profile;
}

OrderedJson StudioProfile::toJson() const {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("studio_name"), studioName);
  body.insert(QStringLiteral("logo_file_id"), logoFileId.isEmpty() ? OrderedJson() : OrderedJson(logoFileId));
  return body;
}

// Exactly 80 code points still fit and the 81st makes the name too long. 80 emoji outside the
// basic plane are 160 UTF-16 units but count as 80. A lone surrogate counts as one.
bool studioNameTooLong(const QString& name) {
  qsizetype points = 0;
  const QString trimmed = name.trimmed();
  for (auto it = trimmed.cbegin(); it != trimmed.cend(); ++it) {
    // A surrogate pair is one code point.
    if (it->isHighSurrogate() && (it + 1) != trimmed.cend() && (it + 1)->isLowSurrogate()) ++it;
    if (++points > StudioProfile::kMaxNameCodePoints) return true;
  }
  return false;
}

QCoro::Task<StudioProfile> studioProfileStandIn() { co_return StudioProfile(); }

// --- repository

HttpStudioProfileRepository::HttpStudioProfileRepository(std::shared_ptr<HttpClient> client)
    : client_(std::move(client)) {}

QCoro::Task<StudioProfile> HttpStudioProfileRepository::get() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/studio-profile"));
  return exchange(client_, std::move(request));
}

QCoro::Task<StudioProfile> HttpStudioProfileRepository::put(StudioProfile profile) {
  HttpBody body = HttpBody::fromBytes(profile.toJson().toText(), "application/json");
  HttpRequest request = HttpRequest::put(QStringLiteral("/api/v1/studio-profile"), std::move(body));
  return exchange(client_, std::move(request));
}

// --- provider

StudioProfileProvider::StudioProfileProvider(RepositoryFactory repository, QObject* parent)
    : QObject(parent), factory_(std::move(repository)) {
  startLoad();
}

StudioProfileProvider::~StudioProfileProvider() {
  // Waiters are other objects' coroutines: they unwind now, not on a freed provider.
  if (std::shared_ptr<Pending<StudioProfile>> load = std::move(load_)) {
    // The outcome has to be set before the waiters are resumed, since they read it as they wake.
    // OwnerGone makes current() rethrow before it touches a member.
    load->fail(std::make_exception_ptr(OwnerGone()));
    load->resumeNow();
  }
}

bool StudioProfileProvider::loading() const { return load_ != nullptr; }
bool StudioProfileProvider::hasProfile() const { return profile_.has_value(); }
bool StudioProfileProvider::failed() const { return error_ != nullptr; }
std::optional<StudioProfile> StudioProfileProvider::profile() const { return profile_; }
std::exception_ptr StudioProfileProvider::error() const { return error_; }

// The type behind an exception_ptr can be examined only by throwing it again.
bool StudioProfileProvider::studioBrandingUnsupported() const {
  if (!error_) return false;
  try {
    std::rethrow_exception(error_);
  } catch (const StudioProfileUnsupported&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The factory runs on first need and its result is kept until repositoryReplaced. A null result is
// not kept, so the next call asks the factory again.
std::shared_ptr<StudioProfileRepository> StudioProfileProvider::repository() {
  if (!repository_ && factory_) repository_ = factory_();
  return repository_;
}

// load_ and generation_ are set before changed() is emitted and runLoad starts: listeners then see
// loading() as true, and runLoad finds its own number current. Generations start at 1, so the
// initial 0 of savedDuring_ matches no load.
void StudioProfileProvider::startLoad() {
  std::shared_ptr<Pending<StudioProfile>> pending = Pending<StudioProfile>::create();
  load_ = pending;
  const quint64 generation = ++generation_;
  emit changed();
  scope_.start(runLoad(std::move(pending), generation));
}

QCoro::Task<void> StudioProfileProvider::runLoad(std::shared_ptr<Pending<StudioProfile>> pending, quint64 generation) {
  std::optional<StudioProfile> loaded;
  std::exception_ptr failure;
  try {
    // This local reference keeps the repository alive across the await even if repositoryReplaced
    // drops the member.
    std::shared_ptr<StudioProfileRepository> repo = repository();
    if (!repo) throw notConnected();
    auto task = repo->get();
    auto profile = co_await scope_(std::move(task));
    loaded = std::move(profile);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  // A newer load owns the value; this one only answers its own waiters. A save
  // answered meanwhile holds a newer profile than this read, for them too.
  const bool saved = savedDuring_ == generation && profile_;
  if (generation == generation_) {
    if (saved) {
      // The stored profile stays.
    } else if (loaded) {
      profile_ = loaded;
      error_ = nullptr;
    } else {
      // profile_ is left alone, so after a failed reload hasProfile() and failed() can both be
      // true.
      error_ = failure;
    }
    // Cleared before changed() is emitted, so listeners already read loading() as false along with
    // the new value.
    load_.reset();
    emit changed();
  }
  if (saved)
    pending->set(*profile_);
  else if (loaded)
    pending->set(*loaded);
  else
    pending->fail(failure);
}

QCoro::Task<StudioProfile> StudioProfileProvider::current() {
  // Joins the newest load; one replaced while awaited is awaited in turn.
  while (load_) {
    std::shared_ptr<Pending<StudioProfile>> pending = load_;
    const quint64 generation = generation_;
    std::optional<StudioProfile> got;
    std::exception_ptr failure;
    try {
      auto value = co_await scope_(pending->wait());
      got = std::move(value);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      failure = std::current_exception();
    }
    // If load 4 was awaited and invalidate() started load 5, the answer of load 4 is dropped,
    // value or failure alike. The loop then joins load 5, or falls through to the stored result if
    // that one has ended.
    if (generation != generation_) continue;
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*got);
  }
  // The failure comes first, so an older profile kept beside it is not handed out as current.
  if (error_) std::rethrow_exception(error_);
  co_return profile_.value_or(StudioProfile());
}

void StudioProfileProvider::invalidate() { startLoad(); }

// A load still running on the old repository is not stopped; its generation is now outdated, so
// its result cannot reach profile_ or error_.
void StudioProfileProvider::repositoryReplaced() {
  repository_.reset();
  startLoad();
}

QCoro::Task<void> StudioProfileProvider::save(StudioProfile profile) {
  std::shared_ptr<StudioProfileRepository> repo = repository();
  if (!repo) throw notConnected();
  auto task = repo->put(std::move(profile));
  // A failed store throws here, before any member changes. With load 3 in flight a successful one
  // sets savedDuring_ to 3, and load 3 then keeps this profile, gives it to its waiters and
  // records no failure of its own.
  auto stored = co_await scope_(std::move(task));
  profile_ = std::move(stored);
  error_ = nullptr;
  // A read still on its way was answered before this store: it must not bring the
  // older profile back.
  if (load_) savedDuring_ = generation_;
  emit changed();
}

// The stored name must be known first, because a save sends name and logo together. If the load
// fails, nothing is saved and the text of that failure is returned.
QCoro::Task<std::optional<QString>> StudioProfileProvider::useAsStudioLogo(QString fileId, QString fileName) {
  try {
    auto loadTask = current();
    const StudioProfile profile = co_await std::move(loadTask);
    StudioProfile next = profile.copyWith(std::nullopt, fileId, fileName);
    auto saveTask = save(std::move(next));
    co_await std::move(saveTask);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    co_return failureText(std::current_exception());
  }
  co_return std::nullopt;
}

// A missing connection shows its own message, being an ApiException. Other failures, such as a
// reply that cannot be read, get the general save text, even when it was the load that failed.
QString StudioProfileProvider::failureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const StudioProfileUnsupported&) {
    return QString::fromUtf8(kUnsupportedText);
  } catch (const ApiException& e) {
    return e.message();
  } catch (...) {
    return QString::fromUtf8(kSaveFailedText);
  }
}

}  // namespace lk
