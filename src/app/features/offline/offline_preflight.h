#pragma once

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/theme/sheets/unsaved_data.h"

namespace lk {

class OfflineStore;

// The rows with unsaved local changes (edited, uploading, conflicted) and their
// current sizes: the local file's length, else the row's sizeBytes.
QCoro::Task<DirtyPreflightResult> scanDirtyEntries(OfflineStore& store);

// Deletes every unsaved row's local file (the delete guard's root: appSupportDir)
// and the row; a refusal of the guard stops it there, unflushed.
QCoro::Task<void> deleteDirtyEntries(OfflineStore& store, QString appSupportDir);

// Nothing unsaved: keep without asking. No answer counts as keep; delete deletes the
// unsaved copies before it answers.
using DirtyDataAsk = std::function<QCoro::Task<std::optional<DirtyDataDecision>>(DirtyPreflightResult scan)>;
QCoro::Task<DirtyDataDecision> resolveDirtyDataDecision(DirtyDataAsk ask, OfflineStore& store, QString appSupportDir);

}  // namespace lk
