#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;

// The user's studio branding on the active NAS. An empty logo id is no logo.
struct StudioProfile {
  static constexpr int kMaxNameCodePoints = 80;

  QString studioName;
  QString logoFileId;
  QString logoFileName;  // for display only; the NAS names it, it is never sent

  // No studio name (trimmed) and no logo.
  bool isEmpty() const { return studioName.trimmed().isEmpty() && logoFileId.isEmpty(); }
  // clearLogo drops the logo id and name whatever else is given.
  StudioProfile copyWith(std::optional<QString> newStudioName = std::nullopt,
                         std::optional<QString> newLogoFileId = std::nullopt,
                         std::optional<QString> newLogoFileName = std::nullopt, bool clearLogo = false) const;

  // "studio_name", "logo_file_id", "logo_file_name": absent or null read as empty; a
  // value of another type is a JsonFormatError.
  static StudioProfile fromJson(const QJsonObject& json);
  // What the NAS takes: "studio_name" and "logo_file_id" (null without a logo).
  OrderedJson toJson() const;
  bool operator==(const StudioProfile&) const = default;
};

// More than 80 Unicode code points once trimmed (a UTF-16 count would let 40 emoji
// pass where 80 fit).
bool studioNameTooLong(const QString& name);

// The NAS does not support studio branding (it answered 404).
class StudioProfileUnsupported : public RecoverableError {
public:
  StudioProfileUnsupported() : RecoverableError(QStringLiteral("This NAS does not support studio branding")) {}
};

using StudioProfileSource = std::function<QCoro::Task<StudioProfile>()>;

// Stands in where no provider is wired (feature tests): an empty profile.
QCoro::Task<StudioProfile> studioProfileStandIn();

// The branding record on the NAS.
class StudioProfileRepository {
public:
  virtual ~StudioProfileRepository() = default;
  virtual QCoro::Task<StudioProfile> get() = 0;
  // Stores the profile; answers what the NAS stored.
  virtual QCoro::Task<StudioProfile> put(StudioProfile profile) = 0;
};

// GET and PUT /api/v1/studio-profile on one NAS client: a 404 is
// StudioProfileUnsupported, other client failures ApiException.
class HttpStudioProfileRepository final : public StudioProfileRepository {
public:
  explicit HttpStudioProfileRepository(std::shared_ptr<HttpClient> client);
  QCoro::Task<StudioProfile> get() override;
  QCoro::Task<StudioProfile> put(StudioProfile profile) override;

private:
  std::shared_ptr<HttpClient> client_;
};

// The studio profile of the active NAS as the rest of the client reads it: loaded on
// first use, loaded again when the repository is replaced (a new NAS client) or the
// value is invalidated; a failed load stays failed until then. While it reloads the
// last profile or failure stays readable.
class StudioProfileProvider : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(bool brandingUnsupported READ studioBrandingUnsupported NOTIFY changed)

public:
  using RepositoryFactory = std::function<std::shared_ptr<StudioProfileRepository>()>;

  static constexpr const char* kUnsupportedText = "This Larkspen needs an update for studio branding.";
  static constexpr const char* kSaveFailedText = "Could not save your studio branding.";

  explicit StudioProfileProvider(RepositoryFactory repository, QObject* parent = nullptr);
  ~StudioProfileProvider() override;

  // The value; reading it starts the first load.
  bool loading() const;
  bool hasProfile() const;
  bool failed() const;
  std::optional<StudioProfile> profile() const;
  std::exception_ptr error() const;
  // The value carries StudioProfileUnsupported (also while a reload runs).
  bool studioBrandingUnsupported() const;

  // The current profile: the load in flight (joined), the loaded one, or the failure.
  QCoro::Task<StudioProfile> current();
  // Loads again (the card's Retry).
  Q_INVOKABLE void invalidate();
  // The NAS's client was replaced: a new repository, a new load when it was read.
  void repositoryReplaced();
  // Stores the profile and takes what the NAS answered; a failure reaches the caller
  // and leaves the value as it was.
  QCoro::Task<void> save(StudioProfile profile);
  // Makes the file the logo (the name kept): none on success, else the text to show.
  QCoro::Task<std::optional<QString>> useAsStudioLogo(QString fileId, QString fileName);

  // The text for a failed save or load.
  static QString failureText(std::exception_ptr error);

signals:
  void changed();

private:
  void ensureStarted() const;
  void startLoad();
  QCoro::Task<void> runLoad(std::shared_ptr<Pending<StudioProfile>> pending, quint64 generation);
  std::shared_ptr<StudioProfileRepository> repository();

  RepositoryFactory factory_;
  std::shared_ptr<StudioProfileRepository> repository_;
  std::optional<StudioProfile> profile_;
  std::exception_ptr error_;
  std::shared_ptr<Pending<StudioProfile>> load_;  // the load in flight
  quint64 generation_ = 0;
  quint64 savedDuring_ = 0;  // the load a save was answered during
  bool started_ = false;
  TaskScope scope_;
};

}  // namespace lk
