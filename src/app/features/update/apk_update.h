#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;

// The platform a build serves. This program is the Linux desktop build; the phone
// paths stay here so that they can be tested with the platform injected.
enum class AppTargetPlatform { linuxDesktop, android, iOS, macOS, windows };

struct AppUpdatePlatform {
  AppTargetPlatform target = AppTargetPlatform::linuxDesktop;
  bool isWeb = false;
  // The name of the store that installed the application; none when the platform
  // does not tell (every non-phone build).
  std::function<QCoro::Task<std::optional<QString>>()> installerStore;

  // An Android build whose updates come through the platform's app store flow.
  bool isPlayManagedAndroid() const { return !isWeb && target == AppTargetPlatform::android; }
};

// The store whose installs update themselves: no notice for them.
inline constexpr char kPlayStoreInstaller[] = "com.android.vending";

// "v1.2.3…" read as three numbers: an optional "v", then three dot-separated decimal
// numbers at the start; anything after the third is ignored. None when the text does
// not start that way or a number does not fit 64 bits.
std::optional<std::array<quint64, 3>> parseReleaseVersion(const QString& text);
// Whether `latest` is a later release than `running`, number by number; a text
// without a version is never newer (and nothing is newer than one).
bool isNewerVersion(const QString& latest, const QString& running);

// The latest tag from one answer of the release feed: with status 200 and a JSON
// object, its `tag_name` (none when absent or null); any other status gives none.
// A 200 that is not JSON, not an object, or whose `tag_name` is not text throws
// JsonFormatError.
std::optional<QString> releaseTagFromFeed(int status, const QByteArray& body);

// GET of the feed's address with an 8 s limit on the client's timers. Any failure
// (the limit, no network, an answer of the wrong shape) gives none.
QCoro::Task<std::optional<QString>> fetchLatestReleaseTag(std::shared_ptr<HttpClient> client, QUrl feed);

struct ApkUpdateDeps {
  AppUpdatePlatform platform;
  QString runningVersion;
  QUrl feedUrl;
  QUrl downloadPageUrl;
  // A plain client (no NAS, no token) for the feed; asked only on the phone path.
  std::function<std::shared_ptr<HttpClient>()> feedClient;
  UrlOpener openUrl;
};

// Whether a newer phone application than this one exists, for a build installed from
// outside the platform's store: computed once, when the object is made, and kept.
// Every failure reads as none; the desktop build stops before any request.
class ApkUpdateProvider : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // The newer release's tag, or null.
  Q_PROPERTY(QVariant tag READ tagForQml NOTIFY changed)
  Q_PROPERTY(bool playManagedAndroid READ playManagedAndroid CONSTANT)

public:
  static constexpr qint64 kFeedLimitMs = 8'000;
  // The feed's answer is one small object.
  static constexpr qint64 kMaxFeedBytes = 256 * 1024;

  explicit ApkUpdateProvider(ApkUpdateDeps deps, QObject* parent = nullptr);
  ~ApkUpdateProvider() override;

  bool loading() const { return loading_; }
  const std::optional<QString>& tag() const { return tag_; }
  QVariant tagForQml() const { return tag_ ? QVariant(*tag_) : QVariant::fromValue(nullptr); }
  bool playManagedAndroid() const { return deps_.platform.isPlayManagedAndroid(); }

  // The download page in the browser; a page that does not open is ignored.
  Q_INVOKABLE void openDownloadPage();

signals:
  void changed();

private:
  QCoro::Task<void> compute();
  QCoro::Task<std::optional<QString>> newerTag();
  QCoro::Task<void> openPage();

  ApkUpdateDeps deps_;
  bool loading_ = true;
  std::optional<QString> tag_;
  TaskScope scope_;  // last
};

}  // namespace lk
