#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "core/files/file_entry.h"

namespace lk {

// How the application can show a file.
enum class OpenKind { image, video, audio, pdf, none };

// What an open request ended in.
enum class OpenAction { openInLarkspen, openExternally, openInBrowser, saveToDevice, cancelled };

// A file type the application knows: its kind and the MIME type naming it.
struct OpenType {
  OpenKind kind = OpenKind::none;
  QString mime;
  bool operator==(const OpenType&) const = default;
};

// One row of an extension table, in the table's order. Extensions are lower case.
struct OpenTypeRow {
  QString extension;
  OpenType type;
  bool operator==(const OpenTypeRow&) const = default;
};

// How files open on this platform. Defaults are the desktop application's; tests of
// the in-app players turn opensInInstalledApp off.
struct OpenSwitches {
  // Videos, audio and PDFs go to installed applications instead of the in-app players.
  bool opensInInstalledApp = true;
  // The PDF viewer offers the hand-off link instead of rendering (only inside a browser).
  bool showsPdfInBrowser = false;
};

// Extension -> kind for the application's own viewers (27 rows).
std::optional<OpenKind> openKindForExtension(const QString& lowerExtension);
// Extension -> the MIME type a file is handed to an application of this computer
// under (18 rows; no images).
std::optional<QString> desktopMimeForExtension(const QString& lowerExtension);
// The types the application knows from the operating system's side, in order (24 rows).
const QList<OpenTypeRow>& builtInOpenTypes();
// The only MIME types ever passed to the operating system (17).
const QSet<QString>& desktopOpenableMimes();

// A folder is none; the stored MIME type decides before the name's extension.
OpenKind openKindFor(const FileEntry& entry);
// The whitelisted MIME type to hand the file over under; none when the extension has
// none or its kind differs from openKindFor's.
std::optional<QString> desktopMimeFor(const FileEntry& entry);
// The stored MIME type as stored, or a wildcard of the file's kind.
QString externalMimeFor(const FileEntry& entry);
// A fresh copy of builtInOpenTypes without its pdf row (23 rows): the types the
// desktop application registers with the operating system.
QList<OpenTypeRow> registeredOpenTypesFor();

}  // namespace lk
