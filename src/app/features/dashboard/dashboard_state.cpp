/*
 * Turns partial changes into new dashboard values and answers questions about the selected NAS.
 * Both copyWith methods copy the current value and overwrite the fields given, leaving the source
 * as it was. The selection is just an id: the row is looked up in nasList and the details in a
 * separate hash, so either may exist without the other, and the flags below combine the two
 * lookups.
 */
#include "features/dashboard/dashboard_state.h"

namespace lk {

NasRole nasRoleFromText(const QString& role) {
  return role == QLatin1String("admin") ? NasRole::admin : NasRole::member;
}

NasSummary NasSummary::copyWith(const NasSummaryChanges& changes) const {
  NasSummary next = *this;
  if (changes.needsAttention) next.needsAttention = *changes.needsAttention;
  if (changes.online) next.online = *changes.online;
  if (changes.probed) next.probed = *changes.probed;
  // The optional is assigned whole, but the guard admits only a set one, so a kind once recorded
  // can't be erased here.
  if (changes.tombstoneKind) next.tombstoneKind = changes.tombstoneKind;
  if (changes.transport) next.transport = changes.transport;
  return next;
}

DashboardState DashboardState::copyWith(DashboardStateChanges changes) const {
  DashboardState next = *this;
  if (changes.nasList) next.nasList = std::move(*changes.nasList);
  if (changes.selectedNasId) next.selectedNasId = std::move(*changes.selectedNasId);
  if (changes.details) next.details = std::move(*changes.details);
  if (changes.vitalsHistory) next.vitalsHistory = std::move(*changes.vitalsHistory);
  if (changes.recentFiles) next.recentFiles = std::move(*changes.recentFiles);
  if (changes.recentFilesLoading) next.recentFilesLoading = *changes.recentFilesLoading;
  if (changes.recentFilesError) next.recentFilesError = *changes.recentFilesError;
  if (changes.isLoading) next.isLoading = *changes.isLoading;
  // Dereferencing peels off the outer optional only; an inner none is then assigned and erases the
  // old message.
  if (changes.error) next.error = std::move(*changes.error);
  if (changes.switchError) next.switchError = std::move(*changes.switchError);
  return next;
}

std::optional<NasSummary> DashboardState::selectedNas() const {
  for (const NasSummary& row : nasList) {
    if (row.id == selectedNasId) return row;
  }
  return std::nullopt;
}

NasDetails DashboardState::selectedDetails() const {
  const auto found = details.constFind(selectedNasId);
  if (found != details.cend()) return found.value();
  return NasDetails::placeholder();
}

bool DashboardState::selectedDetailsKnown() const { return details.contains(selectedNasId); }

bool DashboardState::isOffline() const {
  const std::optional<NasSummary> row = selectedNas();
  // A missing row counts as not offline, which also makes detailsStale and detailsUnavailable
  // false.
  return row && !row->online;
}

bool DashboardState::detailsStale() const { return isOffline() && selectedDetailsKnown(); }

bool DashboardState::detailsUnavailable() const { return isOffline() && !selectedDetailsKnown(); }

bool DashboardState::attentionWithoutDetails() const {
  const std::optional<NasSummary> row = selectedNas();
  return row && row->needsAttention && !selectedDetailsKnown();
}

bool DashboardState::selectedAppOnly() const {
  const std::optional<NasSummary> row = selectedNas();
  return row && row->appOnly;
}

DashboardSummary dashboardSummaryOf(const DashboardState& state) {
  DashboardSummary summary;
  const std::optional<NasSummary> row = state.selectedNas();
  summary.admin = row && row->role == NasRole::admin;
  const auto found = state.details.constFind(state.selectedNasId);
  // Reads the hash directly, not through selectedDetails, so the placeholder never supplies a
  // fraction; details without disks leave it none.
  if (found != state.details.cend() && !found->disks.isEmpty()) summary.storageFraction = found->vitals.storageFraction;
  return summary;
}

}  // namespace lk
