/*
 * Supplies licence notices on demand: registration only stores a producer, and collect later runs
 * it, which is when the assets are read. The producer pushes entries through a sink that appends
 * to the caller's vector, so a throwing reader leaves the earlier ones there. The PostgreSQL text
 * is compiled in; the others come through the injected reader.
 */
#include "core/utils/shell/extra_licenses.h"

#include <QFile>

#include <stdexcept>

namespace lk {

namespace {

const char kPostgresLicense[] =
    "PostgreSQL Database Management System\n"
    "(formerly known as Postgres, then as Postgres95)\n"
    "\n"
    "Portions Copyright (c) 1996-2024, The PostgreSQL Global Development Group\n"
    "\n"
    "Portions Copyright (c) 1994, The Regents of the University of California\n"
    "\n"
    "Permission to use, copy, modify, and distribute this software and its documentation for any purpose, "
    "without fee, and without a written agreement is hereby granted, provided that the above copyright notice "
    "and this paragraph and the following two paragraphs appear in all copies.\n"
    "\n"
    "IN NO EVENT SHALL THE UNIVERSITY OF CALIFORNIA BE LIABLE TO ANY PARTY FOR DIRECT, INDIRECT, SPECIAL, "
    "INCIDENTAL, OR CONSEQUENTIAL DAMAGES, INCLUDING LOST PROFITS, ARISING OUT OF THE USE OF THIS SOFTWARE AND ITS "
    "DOCUMENTATION, EVEN IF THE UNIVERSITY OF CALIFORNIA HAS BEEN ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.\n"
    "\n"
    "THE UNIVERSITY OF CALIFORNIA SPECIFICALLY DISCLAIMS ANY WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE "
    "IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE. THE SOFTWARE PROVIDED HEREUNDER "
    "IS ON AN \"AS IS\" BASIS, AND THE UNIVERSITY OF CALIFORNIA HAS NO OBLIGATIONS TO PROVIDE MAINTENANCE, "
    "SUPPORT, UPDATES, ENHANCEMENTS, OR MODIFICATIONS.\n";

}  // namespace

void LicenseRegistry::collect(std::vector<LicenseEntry>& out) const {
  // Nothing is cleared or cached, so collecting twice into one vector reads the assets again and
  // repeats the entries.
  for (const LicenseProducer& producer : producers_)
    producer([&out](LicenseEntry entry) { out.push_back(std::move(entry)); });
}

void registerExtraLicenses(LicenseRegistry& registry, LicenseAssetReader read) {
  // The closure owns the reader because it runs after this call returns; whatever the reader
  // captured by reference must live until then.
  registry.addProducer([read = std::move(read)](const std::function<void(LicenseEntry)>& sink) {
    sink({{QStringLiteral("cloudflared")}, read(QStringLiteral("assets/licenses/cloudflared_LICENSE.txt"))});
    sink({{QStringLiteral("PostgreSQL")}, QString::fromLatin1(kPostgresLicense)});
    // Both FFmpeg files are read before the sink is called, so a failure of either gives no FFmpeg
    // entry rather than half of one.
    const QString offer = read(QStringLiteral("assets/licenses/ffmpeg_SOURCE_OFFER.txt"));
    const QString lgpl = read(QStringLiteral("assets/licenses/ffmpeg_COPYING.LGPLv2.1.txt"));
    sink({{QStringLiteral("FFmpeg")}, offer + QStringLiteral("\n\n") + lgpl});
    sink({{QString::fromLatin1(kBackendLicensesLabel)},
          read(QStringLiteral("assets/licenses/backend_modules_LICENSES.txt"))});
  });
}

QString readBundledLicenseAsset(const QString& path) {
  QFile file(QStringLiteral(":/larkspen/") + path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return QString::fromUtf8(file.readAll());
}

}  // namespace lk
