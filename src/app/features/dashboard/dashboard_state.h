#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "core/files/file_entry.h"
#include "core/network/nas_connection_state.h"
#include "features/dashboard/nas_vitals.h"

namespace lk {

enum class NasRole { admin, member };
// The connection chip of a NAS row, in this order.
enum class NasChip { lan, wifi, relay, direct };

// "admin" exactly gives admin; any other text (also "Admin") member.
NasRole nasRoleFromText(const QString& role);

struct NasSummaryChanges;

// One NAS of the account as the dashboard lists it.
struct NasSummary {
  QString id;
  QString name;
  NasRole role = NasRole::member;
  std::optional<QString> registryKey;
  // "reset" for a factory reset; any other value is an uninstall.
  std::optional<QString> tombstoneKind;
  bool online = false;
  bool probed = false;  // online is known
  std::optional<QString> lanAddress;
  bool needsAttention = false;
  bool appOnly = false;
  std::optional<ConnTransport> transport;

  bool operator==(const NasSummary&) const = default;
  // Only the given fields change; none can be set through it.
  NasSummary copyWith(const NasSummaryChanges& changes) const;
};

struct NasSummaryChanges {
  std::optional<bool> needsAttention;
  std::optional<bool> online;
  std::optional<bool> probed;
  std::optional<QString> tombstoneKind;
  std::optional<ConnTransport> transport;
};

struct DashboardStateChanges;

// The dashboard's one state value (the controller owns it; the home screen, the
// sidebar, the drive groups and the push opener read it). No equality of its own:
// FileEntry has none.
struct DashboardState {
  static constexpr int kMaxVitalsHistory = 60;

  QList<NasSummary> nasList;
  QString selectedNasId;  // empty: none
  QHash<QString, NasDetails> details;
  QHash<QString, QList<SystemVitals>> vitalsHistory;  // oldest first
  QList<FileEntry> recentFiles;
  bool recentFilesLoading = true;
  bool recentFilesError = false;
  bool isLoading = true;
  std::optional<QString> error;
  std::optional<QString> switchError;

  // Every field by name: a field left out keeps its value; for error and switchError
  // an explicit none clears it.
  DashboardState copyWith(DashboardStateChanges changes) const;

  // The row of selectedNasId, or none.
  std::optional<NasSummary> selectedNas() const;
  // The selected NAS's details, else the placeholder; never none.
  NasDetails selectedDetails() const;
  bool selectedDetailsKnown() const;
  bool isOffline() const;
  // Old data of a NAS that no longer answers.
  bool detailsStale() const;
  bool detailsUnavailable() const;
  bool attentionWithoutDetails() const;
  bool selectedAppOnly() const;
};

struct DashboardStateChanges {
  std::optional<QList<NasSummary>> nasList;
  std::optional<QString> selectedNasId;
  std::optional<QHash<QString, NasDetails>> details;
  std::optional<QHash<QString, QList<SystemVitals>>> vitalsHistory;
  std::optional<QList<FileEntry>> recentFiles;
  std::optional<bool> recentFilesLoading;
  std::optional<bool> recentFilesError;
  std::optional<bool> isLoading;
  // Outer none: keep; inner none: clear.
  std::optional<std::optional<QString>> error;
  std::optional<std::optional<QString>> switchError;
};

// pendingFocusNasIdProvider: the NAS the dashboard selects on its next load, set by
// a join, a confirmed live access or a rename; the load takes it.
class PendingFocusNasId {
public:
  const std::optional<QString>& value() const { return id_; }
  void set(std::optional<QString> id) { id_ = std::move(id); }
  // The id, and the slot cleared.
  std::optional<QString> take() { return std::exchange(id_, std::nullopt); }

private:
  std::optional<QString> id_;
};

// What the sidebar shows of the selected NAS: the admin tile, and the storage bar
// when its details list a drive.
struct DashboardSummary {
  bool admin = false;
  std::optional<double> storageFraction;
  bool operator==(const DashboardSummary&) const = default;
};
DashboardSummary dashboardSummaryOf(const DashboardState& state);

}  // namespace lk
