#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// GIO's own type, declared here so that no Qt file sees GIO's headers (they clash
// with Qt's `signals`).
struct _GAppInfo;

namespace lk::gio {

// An installed application as the desktop's database describes it.
struct App {
  std::shared_ptr<_GAppInfo> info;
  QString id;              // the desktop-file id, else the desktop file's path
  QString name;            // the display name
  bool takesUris = false;  // false: it opens local files only
};

// The content types of a lower-cased MIME type without parameters: the type itself
// (aliases resolved), then, for the types the database may not know by name, the
// type of their usual file extension. Zero, one or two types; the two may be equal.
QStringList contentTypes(const QString& mime);
// The first default application over `types`, in order.
std::optional<App> defaultApp(const QStringList& types);
// Every application for each type, appended type by type (repeats kept).
QList<App> candidateApps(const QStringList& types);
bool sameApp(const App& a, const App& b);
// Starts `app` with the one URL; `done` runs later on the main loop with the outcome.
void launch(const App& app, const QString& url, std::function<void(bool)> done);

}  // namespace lk::gio
