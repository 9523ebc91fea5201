#include "features/settings/screen/open_source_licences.h"

#include <QFile>

#include "core/bugreport/programming_error.h"
#include "core/utils/bounded_read.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("settings-licences");
// 1,048,576 bytes; a longer file is answered with a message instead of its text.
constexpr qint64 kMaxCopyrightBytes = 1 << 20;

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid.
const QList<LinkedLibrary>& linkedLibraries() {
  static const QList<LinkedLibrary> libraries = {
      {QStringLiteral("Qt (Core, GUI, Network, D-Bus, Widgets, OpenGL)"), QStringLiteral("libqt6core6")},
      {QStringLiteral("Qt Quick and QML"), QStringLiteral("libqt6qml6")},
      {QStringLiteral("Qt Quick Controls"), QStringLiteral("libqt6quickcontrols2-6")},
      {QStringLiteral("Qt SVG"), QStringLiteral("libqt6svg6")},
      {QStringLiteral("QCoro"), QStringLiteral("libqcoro6core0")},
      {QStringLiteral("mpv"), QStringLiteral("libmpv2")},
      {QStringLiteral("libheif"), QStringLiteral("libheif1")},
      {QStringLiteral("OpenSSL"), QStringLiteral("libssl3")},
      {QStringLiteral("GnuTLS"), QStringLiteral("libgnutls30")},
      {QStringLiteral("Nettle"), QStringLiteral("libnettle8")},
      {QStringLiteral("ngtcp2"), QStringLiteral("libngtcp2-9")},
      {QStringLiteral("nghttp3"), QStringLiteral("libnghttp3-3")},
      {QStringLiteral("libsodium"), QStringLiteral("libsodium23")},
      {QStringLiteral("Argon2"), QStringLiteral("libargon2-1")},
      {QStringLiteral("GLib and GIO"), QStringLiteral("libglib2.0-0")},
      {QStringLiteral("libsecret"), QStringLiteral("libsecret-1-0")},
      {QStringLiteral("Avahi"), QStringLiteral("libavahi-client3")},
      {QStringLiteral("libqrencode"), QStringLiteral("libqrencode4")},
      {QStringLiteral("PCRE2"), QStringLiteral("libpcre2-16-0")},
      {QStringLiteral("zlib"), QStringLiteral("zlib1g")},
      {QStringLiteral("JSON for Modern C++"), QStringLiteral("nlohmann-json3-dev")},
      {QStringLiteral("Boost"), QStringLiteral("libboost1.74-dev")},
  };
  return libraries;
}

QString debianCopyrightText(const QString& docRoot, const QString& package) {
  const QString path = docRoot + QLatin1Char('/') + package + QStringLiteral("/copyright");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("No licence text was found at ") + path + '.';
  const std::optional<QByteArray> bytes = readAtMost(file, kMaxCopyrightBytes);
  if (!bytes) return QStringLiteral("The licence text at ") + path + QStringLiteral(" is too long to show here.");
  // Checked after the read, because a read that breaks off can still return bytes and a partial
  // licence must not pass for the whole.
  if (file.error() != QFileDevice::NoError)
    return QStringLiteral("The licence text at ") + path + QStringLiteral(" could not be read.");
  return QString::fromUtf8(*bytes);
}

OpenSourceLicencesModel::OpenSourceLicencesModel(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Without a loader the model lists the libraries alone.
  if (!deps_.notices) return;
  try {
    deps_.notices(notices_);
  } catch (...) {
    // An asset that cannot be read ends the notices there.
    rethrowIfProgrammingError(kComponent);
  }
}

OpenSourceLicencesModel::~OpenSourceLicencesModel() = default;

QVariantList OpenSourceLicencesModel::entries() const {
  QVariantList out;
  for (const LinkedLibrary& library : deps_.libraries)
    out.append(QVariantMap{{QStringLiteral("title"), library.name}, {QStringLiteral("subtitle"), library.package}});
  // Must stay after the libraries: textOf() finds a notice by subtracting their number.
  for (const LicenseEntry& notice : notices_)
    out.append(QVariantMap{{QStringLiteral("title"), notice.packages.join(QStringLiteral(", "))},
                           {QStringLiteral("subtitle"), QString()}});
  return out;
}

// Over the 22 entries of linkedLibraries(), index 21 is Boost and reads its file, while index 22
// gives notice 0, the first loaded notice. A negative index or one past the last notice gives an
// empty text.
QString OpenSourceLicencesModel::textOf(int index) const {
  if (index < 0) return QString();
  if (index < deps_.libraries.size()) return debianCopyrightText(deps_.docRoot, deps_.libraries.at(index).package);
  const qsizetype notice = index - deps_.libraries.size();
  if (notice >= static_cast<qsizetype>(notices_.size())) return QString();
  return notices_.at(static_cast<std::size_t>(notice)).text;
}

}  // namespace lk
