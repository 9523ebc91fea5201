#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

#include "app/router/router.h"
#include "core/bugreport/bug_report_controller.h"  // bug reporter
#include "core/theme/theme_mode_controller.h"
#include "core/utils/controller_family.h"
#include "core/utils/pending.h"
#include "core/utils/shell/extra_licenses.h"
#include "core/utils/shell/notice_queue.h"
#include "core/utils/task_scope.h"
#include "features/account_deletion/delete_account_link.h"
#include "features/account_deletion/phone_reauth_panel.h"
#include "features/e2ee/e2ee_phone_recovery_panel.h"  // unlock dialog
#include "features/e2ee/e2ee_unlock_dialog.h"
#include "features/e2ee/e2ee_unlock_prompt.h"
#include "features/e2ee/e2ee_change_passphrase.h"  // encryption set-up
#include "features/e2ee/e2ee_setup_screen.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login/login_flow.h"
#include "features/auth/phone/phone_flows.h"
#include "features/auth/profile/profile_flow.h"
#include "features/auth/totp/totp_flows.h"
#include "features/phone_backup/backup_detail_screens.h"  // backup screens
#include "features/offline/offline_files_model.h"
#include "features/offline/offline_retention_model.h"
#include "features/offline/offline_settings_card_model.h"
#include "features/phone_backup/backup_screens.h"            // backup screens
#include "features/settings/settings_controller.h"           // settings
#include "features/settings/screen/rename_nas_popup.h"       // settings screen, rename popup
#include "features/settings/screen/settings_screen_model.h"  // settings screen
// settings cards (app_entry_settings_cards.cpp)
#include "features/settings/cards/settings_cards.h"
// single-sign-on administration, profile screen, notifications card
#include "features/admin/backup/backup_admin_controller.h"
#include "features/admin/backup/backup_screen_model.h"
#include "features/admin/backup/restore_dialog_model.h"
#include "features/admin/sso/sso_admin_controller.h"
#include "features/admin/sso/sso_admin_screen_model.h"
#include "features/admin/reports/reports_screen_model.h"  // usage reports
#include "features/settings/profile/notification_prefs_card_model.h"
#include "features/settings/profile/profile_screen_model.h"
#include "features/update/update_controller.h"  // NAS updates
#include "features/update/update_popup_tag.h"   // NAS updates
#include "features/update/apk_update.h"         // phone-app notice
// notifications panel, push opener
#include "features/notifications/notifications_controller.h"
#include "features/notifications/opener/push_opener.h"
#include "features/notifications/panel/notifications_panel_requests.h"
#include "features/drives/drive_groups.h"
#include "features/files/details/details_controller.h"
#include "features/files/files_controller.h"
#include "features/files/files_entry_actions.h"
#include "features/files/permissions/acl_editor_controller.h"
#include "features/files/prompts/file_actions.h"
#include "features/files/save/picker_requests.h"
#include "features/members/avatar_service.h"
#include "features/media/media_library.h"
#include "features/player/player_controller.h"  // video player
// video screen
#include "features/player/screen/video_player_screen_model.h"
#include "features/audio/screen/audio_player_screen_model.h"  // audio screen
// background audio
#include "features/audio/audio_playback_controller.h"
#include "features/audio/local_song_controller.h"
#include "features/audio/song_bar/local_song_bar_model.h"  // local song bar
// image carousel
#include "features/media/carousel/image_carousel_controller.h"
#include "features/media/albums/media_albums.h"
// photo timeline
#include "features/media/gallery/gallery_controller.h"
#include "features/media/map/media_geo_points.h"  // photo map
// favourites and folder media
#include "features/media/favourites/favourites_controller.h"
#include "features/media/folder/folder_media_controller.h"
#include "features/media/gallery/media_folders.h"  // media folders row
#include "features/pdf/viewer/pdf_viewer_model.h"  // PDF viewer
#include "features/members/cloud_member_lists.h"
#include "features/open/cache/open_cache_kept.h"
#include "features/search/global_search.h"
#include "features/shell/shell_controller.h"
// drive mounting
#include "features/mount/mount_ask_prompt.h"
#include "features/mount/mount_controller.h"

// open dispatcher, local files
#include "features/open/dispatch/open_requests.h"
#include "features/viewer/local_open_screen_model.h"
// discovery
#include "features/dashboard/dashboard_screen_model.h"  // dashboard screen
#include "features/discovery/device_connect_flow.h"
#include "features/discovery/discovery_screen_flow.h"
#include "features/discovery/claim/qr_scan_flow.h"  // QR scan screen
#include "features/discovery/local_claim_info_controller.h"
#include "features/discovery/recovery_screen_flow.h"
// share landing
#include "features/sharing/landing/share_landing_controller.h"
#include "features/sharing/share_dialog_model.h"     // public link dialog
#include "features/sharing/share_dialog_requests.h"  // public link dialog
#include "features/sharing/sharing_controller.h"     // sharing controller
#include "features/sharing/trash/trash_screen_model.h"
// member dialog, invite link screen
#include "features/sharing/members/invite_link_model.h"
#include "features/sharing/members/share_with_user_dialog_model.h"
// shared file viewer
#include "features/sharing/file_viewer/share_file_viewer_model.h"
// saving a shared album
#include "features/sharing/imports/album_import_sheet.h"
// album imports, link analytics
#include "features/sharing/imports/album_imports_section.h"
#include "features/sharing/imports/share_analytics_controller.h"
#include "features/sharing/screen/shared_with_me_screen_model.h"  // sharing screen
// selective sync picker, conflicts screen
#include "features/sync/conflict_resolution_controller.h"
#include "features/sync/selective_sync_picker.h"
#include "features/sync/sync_pairs_controller.h"  // sync pairs and status screens
#include "features/sync/sync_status_controller.h"
// account lock
#include "features/notifications/lock/lock_account_content.h"
#include "features/settings/nas_removal/nas_removal_module.h"
// admin panel
#include "features/admin/panel/access_request_dialog_model.h"
#include "features/admin/panel/access_request_prompt.h"
#include "features/admin/panel/admin_panel_model.h"
#include "features/admin/logs/admin_logs_module.h"  // the Logs tab
#include "features/admin/remote_access/custom_domain_section_model.h"
#include "features/admin/remote_access/larkspen_address_section_model.h"
#include "features/admin/remote_access/remote_access_tab_model.h"
#include "features/admin/remote_access/cloudflare_named_tunnel_model.h"  // tunnel forms
#include "features/admin/remote_access/cloudflare_wizard_model.h"
#include "features/admin/members/users_tab_model.h"  // users tab

namespace lk {

class AppGraph;
class AppLifecycle;
class BugReportGraphLink;
class RootApplication;

// The application library's entry, reached from QML as the singleton LarkspenApp:
// the one way pages reach the composition root. It owns the graph, runs the
// start-up steps once, and gives QML one property per feature, the graph's
// controller (LarkspenApp.themeMode.state.mode). Keyed controllers come through an
// invokable that returns a ControllerWatchHandle held by the calling page.
class AppEntry : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LarkspenApp)
  QML_SINGLETON
  // incoming files: the handed-over files not handled yet.
  Q_PROPERTY(QStringList incomingFiles READ incomingFiles NOTIFY incomingFilesChanged)
  // LARKSPEN_GALLERY=1: the root page shows the developer theme gallery.
  Q_PROPERTY(bool galleryRequested READ galleryRequested CONSTANT)
  // The appearance choice (the stored one once start() read it); the window's theme
  // follows it.
  Q_PROPERTY(lk::ThemeModeController* themeMode READ themeMode CONSTANT)
  // True once the start-up reached its last step: the root window shows from then on.
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  // The sign-in state.
  Q_PROPERTY(lk::AuthController* auth READ auth CONSTANT)
  // The window's one notice area.
  Q_PROPERTY(lk::NoticeQueue* notices READ notices CONSTANT)
  // The application's navigation (the root window's view follows its stacks).
  Q_PROPERTY(lk::Router* router READ router CONSTANT)
  // The file browser: the open drive and folder, their entries and the flows.
  Q_PROPERTY(lk::FilesController* files READ files CONSTANT)
  // files screen: the menus and entry actions of the files screen.
  Q_PROPERTY(lk::FilesEntryActions* filesActions READ filesActions CONSTANT)
  // shell, search, drives: the shell's state, the global search, the drive groups.
  Q_PROPERTY(lk::ShellController* shell READ shell CONSTANT)
  Q_PROPERTY(lk::GlobalSearchController* search READ search CONSTANT)
  Q_PROPERTY(lk::DriveGroupsController* driveGroups READ driveGroups CONSTANT)
  // tray, members: the cloud's member list of each NAS registry key.
  Q_PROPERTY(lk::CloudMemberLists* cloudMembers READ cloudMembers CONSTANT)
  // open cache: the kept keys, for the file rows' downloaded tick.
  Q_PROPERTY(lk::OpenCacheKept* openCacheKept READ openCacheKept CONSTANT)
  // account deletion: the link to the makers' account-deletion page.
  Q_PROPERTY(lk::DeleteAccountLinkOpener* deleteAccountLink READ deleteAccountLink CONSTANT)
  // save, prompts: the native pickers' requests, answered by the root window's dialogs.
  Q_PROPERTY(lk::PickerRequests* pickers READ pickers CONSTANT)
  // avatar pick: the profile picture's pick and encoding.
  Q_PROPERTY(lk::AvatarService* avatar READ avatar CONSTANT)
  // settings: the active NAS's settings controller (its state holds the two-factor
  // status); a new one after sign-in discarded the old.
  Q_PROPERTY(lk::SettingsController* settings READ settings NOTIFY settingsChanged)
  // settings cards: the encryption, studio branding, WebDAV and two-factor cards' models.
  Q_PROPERTY(lk::SettingsCards* settingsCards READ settingsCards CONSTANT)
  // NAS backup administration: the run's one controller (app_entry_backup.cpp).
  Q_PROPERTY(lk::BackupAdminController* backupAdmin READ backupAdmin CONSTANT)
  Q_PROPERTY(lk::AdminLogsModule* adminLogs READ adminLogs CONSTANT)  // the Logs tab
  // single-sign-on administration: the run's one controller (app_entry_settings_pages.cpp).
  Q_PROPERTY(lk::SsoAdminController* ssoAdmin READ ssoAdmin CONSTANT)
  // rename popup: "Name your NAS" after a claim (the dashboard calls maybeShow and
  // consumeAndShow).
  Q_PROPERTY(lk::RenameNasPopup* renameNasPopup READ renameNasPopup CONSTANT)
  // leave, forget and reset a NAS: the dialogs' contents.
  Q_PROPERTY(lk::NasRemovalModule* nasRemoval READ nasRemoval CONSTANT)
  // admin panel: the access-request prompt the root window's host shows.
  Q_PROPERTY(lk::AccessRequestPrompt* accessRequests READ accessRequests CONSTANT)
  // NAS updates: the update controller, and the tag its pop-up offers (the root page).
  Q_PROPERTY(lk::UpdateController* update READ update CONSTANT)
  // phone-app notice: whether a newer phone application exists (none on the desktop).
  Q_PROPERTY(lk::ApkUpdateProvider* apkUpdate READ apkUpdate CONSTANT)
  // notifications panel: the list, the push opener of its rows, the root's panel
  // requests, and a row's age text on the injected clock.
  Q_PROPERTY(lk::NotificationsController* notifications READ notifications CONSTANT)
  Q_PROPERTY(lk::PushOpener* pushOpener READ pushOpener CONSTANT)
  Q_PROPERTY(lk::NotificationsPanelRequests* notificationsPanel READ notificationsPanel CONSTANT)
  Q_PROPERTY(lk::UpdatePopupTag* updatePopup READ updatePopup CONSTANT)
  // video player: the run's one player (its engine starts on first read).
  Q_PROPERTY(lk::PlayerController* videoPlayer READ videoPlayer CONSTANT)
  // background audio: the player controls' view of the run's audio handler
  Q_PROPERTY(lk::AudioPlaybackController* audioPlayback READ audioPlayback CONSTANT)
  // local song: the local file playing on the desktop, for the shell's bar.
  Q_PROPERTY(lk::LocalSongController* localSong READ localSong CONSTANT)
  // drive mounting: the NAS drives (the settings card), and the "Mount as Drive?"
  // question the root window shows.
  Q_PROPERTY(lk::MountController* mount READ mount CONSTANT)
  Q_PROPERTY(lk::MountAskPrompt* mountAsk READ mountAsk CONSTANT)
  // media library: the NAS the media section shows, its gate and memories.
  Q_PROPERTY(lk::MediaLibrary* media READ media CONSTANT)
  // albums: the album list, album items, share rows and the album screens' flows.
  Q_PROPERTY(lk::MediaAlbums* albums READ albums CONSTANT)
  // photo timeline: the timeline of the NAS the media section shows.
  Q_PROPERTY(lk::GalleryController* gallery READ gallery CONSTANT)
  // photo map: the points of the NAS shown.
  Q_PROPERTY(lk::MediaGeoPoints* geoPoints READ geoPoints CONSTANT)
  // The slippy-map tile server (empty: no tiles).
  Q_PROPERTY(QString mapTileBase READ mapTileBase CONSTANT)
  // feature report: the makers' web app it names (empty: not configured).
  Q_PROPERTY(QString webAppBase READ webAppBase CONSTANT)
  // favourites: the favourites of the NAS the media section shows.
  Q_PROPERTY(lk::FavouritesController* favourites READ favourites CONSTANT)
  // open dispatcher: the sheets, the chooser and the download dialog of an open,
  // answered by the root window.
  Q_PROPERTY(lk::OpenRequests* openRequests READ openRequests CONSTANT)
  // bug reporter: its controller; null until the reporter is installed.
  Q_PROPERTY(lk::BugReportController* bugReport READ bugReport NOTIFY bugReportChanged)

public:
  // The engine's LarkspenApp: over the graph handed to provideGraph(), else its own.
  static AppEntry* create(QQmlEngine* engine, QJSEngine*);
  // Makes this engine's LarkspenApp use graph (tests build one with fakes). Call it
  // before anything in the engine reads LarkspenApp.
  static void provideGraph(QQmlEngine& engine, std::unique_ptr<AppGraph> graph);

  // Owns graph (a new default one when none).
  explicit AppEntry(std::unique_ptr<AppGraph> graph, QObject* parent = nullptr);
  ~AppEntry() override;

  AppGraph& graph() { return *graph_; }
  AppLifecycle& lifecycle() { return *lifecycle_; }
  // The licence page's registry (the extra notices are registered at start).
  LicenseRegistry& licenses() { return licenses_; }
  RootApplication* root() const { return root_.get(); }

  Q_INVOKABLE void start();
  MountController* mount() const;    // drive mounting
  MountAskPrompt* mountAsk() const;  // drive mounting
  QStringList incomingFiles() const;
  // incoming files: the router's view calls this once it is made; the channel's
  // handler goes in after the window's next frame (at once without a window).
  Q_INVOKABLE void routerShown(QQuickItem* view);
  bool galleryRequested() const;
  ThemeModeController* themeMode() const;
  bool running() const { return running_; }
  AuthController* auth() const;
  NoticeQueue* notices() const;
  Router* router() const;  // router
  FilesController* files() const;
  // files screen
  FilesEntryActions* filesActions() const;
  ShellController* shell() const;              // shell, search, drives
  GlobalSearchController* search() const;      // shell, search, drives
  DriveGroupsController* driveGroups() const;  // shell, search, drives
  // tray, members
  CloudMemberLists* cloudMembers() const;
  // open cache
  OpenCacheKept* openCacheKept() const;
  // The login screen's own flow, owned by (and gone with) the page.
  Q_INVOKABLE lk::LoginFlow* loginFlow(QObject* page);
  // Sign-in steps: each screen's own flow, owned by (and gone with) the page.
  Q_INVOKABLE lk::PhoneEntryFlow* phoneEntryFlow(QObject* page);
  Q_INVOKABLE lk::OtpFlow* otpFlow(QObject* page);
  Q_INVOKABLE lk::ProfileCompletionFlow* profileCompletionFlow(QObject* page);
  Q_INVOKABLE lk::TotpSetupFlow* totpSetupFlow(QObject* page);
  Q_INVOKABLE lk::TotpVerifyFlow* totpVerifyFlow(QObject* page);
  // dashboard screen: the home screen's model, kept while the page lives.
  Q_INVOKABLE lk::DashboardScreenModel* dashboardScreen(QObject* page);
  // discovery: the find and connect screens' flows, and this computer's claim information.
  Q_INVOKABLE lk::DiscoveryScreenFlow* discoveryScreenFlow(QObject* page);
  // The recovery screen's state for the page (polling while it lives).
  Q_INVOKABLE lk::RecoveryScreenFlow* recoveryScreenFlow(QObject* page);
  Q_INVOKABLE lk::DeviceConnectFlow* deviceConnectFlow(QObject* page);
  Q_INVOKABLE lk::ControllerWatchHandle* localClaimInfo(QObject* page);
  // The QR scan screen's flow (qrScannerProvider's scanner), owned by the page.
  Q_INVOKABLE lk::QrScanFlow* qrScanFlow(QObject* page);
  // details, permissions, prompts: owned by (and gone with) owner. A new details
  // controller per entry of the current folder (null when not loaded), a folder's
  // permissions editor, and the files page's prompt flows and saves.
  PickerRequests* pickers() const;
  // avatar pick, settings
  AvatarService* avatar() const;
  SettingsController* settings() const;
  // settings screen: the page's model, owned by (and gone with) the page; rename popup.
  Q_INVOKABLE lk::SettingsScreenModel* settingsScreen(QObject* page);
  // usage reports: the screen's model, owned by (and gone with) the page.
  Q_INVOKABLE lk::ReportsScreenModel* reportsScreen(QObject* page);
  SettingsCards* settingsCards();  // settings cards
  // single-sign-on administration, profile screen, notifications card: the controller
  // and each page's or card's own model, owned by (and gone with) it.
  // NAS backup administration: the controller, the screen's model and a restore
  // dialog's over the runs it offers, each owned by (and gone with) its page or dialog.
  BackupAdminController* backupAdmin() const;
  AdminLogsModule* adminLogs() const;  // app_entry_admin_logs.cpp
  Q_INVOKABLE lk::BackupAdminScreenModel* backupScreen(QObject* page);
  Q_INVOKABLE lk::RestoreDialogModel* restoreDialog(QObject* dialog);
  SsoAdminController* ssoAdmin() const;
  Q_INVOKABLE lk::SsoAdminScreenModel* ssoAdminScreen(QObject* page);
  Q_INVOKABLE lk::ProfileScreenModel* profileScreen(QObject* page);
  Q_INVOKABLE lk::NotificationPrefsCardModel* notificationPrefsCard(QObject* card);
  RenameNasPopup* renameNasPopup();
  NasRemovalModule* nasRemoval() const;  // leave, forget and reset a NAS
  // admin panel: the page's model and an access-request dialog's, each owned by (and
  // gone with) its page or dialog; the prompt for the container's life.
  Q_INVOKABLE lk::AdminPanelModel* adminPanel(QObject* page);
  Q_INVOKABLE lk::AccessRequestDialogModel* accessRequestDialog(const QVariantMap& data, QObject* dialog);
  AccessRequestPrompt* accessRequests() const;
  // remote-access tab: the tab's model, owned by (and gone with) the tab.
  Q_INVOKABLE lk::RemoteAccessTabModel* remoteAccessTab(QObject* tab);
  // the tunnel wizard and the named-tunnel form, each owned by (and gone with) its item.
  Q_INVOKABLE lk::CloudflareWizardModel* cloudflareWizard(QObject* item);
  Q_INVOKABLE lk::CloudflareNamedTunnelModel* cloudflareNamedTunnel(QObject* item);
  // The remote-access tab's custom-domain and free-address sections.
  Q_INVOKABLE lk::CustomDomainSectionModel* customDomainSection(QObject* section);
  Q_INVOKABLE lk::LarkspenAddressSectionModel* larkspenAddressSection(QObject* section);
  // users tab: the tab's model (its invite code and role), owned by (and gone with) the tab.
  Q_INVOKABLE lk::UsersTabModel* usersTab(QObject* tab);
  UpdateController* update() const;      // NAS updates
  UpdatePopupTag* updatePopup() const;   // NAS updates
  ApkUpdateProvider* apkUpdate() const;  // phone-app notice
  // notifications panel, push opener
  NotificationsController* notifications() const;
  PushOpener* pushOpener() const;
  NotificationsPanelRequests* notificationsPanel() const;
  Q_INVOKABLE QString relativeTimeLabel(const QDateTime& time) const;
  // background audio
  AudioPlaybackController* audioPlayback() const;
  LocalSongController* localSong() const;  // local song
  // local song bar: the shell's bar of the local song, owned by (and gone with) the bar.
  Q_INVOKABLE lk::LocalSongBarModel* localSongBar(QObject* bar);

  PlayerController* videoPlayer() const;  // video player
  MediaLibrary* media() const;            // media library
  MediaAlbums* albums() const;            // albums
  GalleryController* gallery() const;     // photo timeline
  // favourites; folder media: the list of one folder (class "photos", "videos",
  // "audio" or "" for all), held by the page.
  FavouritesController* favourites() const;
  // After the media section's session recovered (the section's own lists reload first).
  Q_INVOKABLE void reloadMediaListsAfterRecovery() const;
  Q_INVOKABLE lk::ControllerWatchHandle* folderMedia(const QString& folderId, const QString& mediaClass,
                                                     bool includeAll, QObject* page);
  // media folders row: the folder list of a class ("photos", "videos", "audio" or ""
  // for all), held by holder; invalidateMediaFolders() fetches every live list anew.
  Q_INVOKABLE lk::ControllerWatchHandle* mediaFolders(const QString& mediaClass, QObject* holder);
  Q_INVOKABLE void invalidateMediaFolders() const;
  // open dispatcher, local files: the window's side of an open; the local-file
  // screen's batch, owned by (and gone with) the page.
  OpenRequests* openRequests() const;
  BugReportController* bugReport() const;
  Q_INVOKABLE lk::LocalOpenScreenModel* localOpenScreen(const QString& token, QObject* page);
  // image carousel: the carousel of one viewer route, owned by (and gone with) the page.
  Q_INVOKABLE lk::ImageCarouselController* imageCarousel(const QString& fileId, QObject* page);
  // video screen: the screen of one "/media/video/<id>" route, owned by the page.
  Q_INVOKABLE lk::VideoPlayerScreenModel* videoPlayerScreen(const QString& fileId, QObject* page);
  // audio screen: the screen of one "/media/audio/<id>" route, owned by the page.
  Q_INVOKABLE lk::AudioPlayerScreenModel* audioPlayerScreen(const QString& fileId, QObject* page);
  // PDF viewer: the screen of /media/pdf/:id, owned by the page.
  Q_INVOKABLE lk::PdfViewerModel* pdfViewer(const QString& fileId, QObject* page);
  Q_INVOKABLE lk::DetailsController* details(const QString& entryId, QObject* owner);
  Q_INVOKABLE lk::AclEditorController* aclEditor(const QString& folderId, QObject* owner);
  Q_INVOKABLE lk::FileActions* fileActions(QObject* owner);
  // photo map
  MediaGeoPoints* geoPoints() const;
  QString mapTileBase() const;
  QString webAppBase() const;  // feature report

  // account deletion: the deletion screen's controller, watched while page lives (a
  // handle whose `controller` it is); a phone re-confirmation panel's own model.
  DeleteAccountLinkOpener* deleteAccountLink() const;
  Q_INVOKABLE lk::ControllerWatchHandle* deleteAccount(QObject* page);
  Q_INVOKABLE lk::PhoneReauthPanelModel* phoneReauth(QObject* panel);
  // unlock dialog: a dialog's and a phone recovery panel's own models, and the prompt
  // through which C++ callers show the dialog (the root window hosts it).
  Q_INVOKABLE lk::E2eeUnlockDialogModel* e2eeUnlock(QObject* dialog);
  Q_INVOKABLE lk::E2eePhoneRecoveryPanelModel* e2eePhoneRecovery(QObject* panel);
  Q_PROPERTY(lk::E2eeUnlockPrompt* e2eeUnlockPrompt READ e2eeUnlockPrompt CONSTANT)
  E2eeUnlockPrompt* e2eeUnlockPrompt() const;
  // account lock: the lock dialog's own content for a notification (an empty NAS id
  // is none), living as long as its owner (the dialog's body).
  Q_INVOKABLE lk::LockAccountContent* lockAccountContent(const QString& notificationId, const QString& nasId,
                                                         QObject* owner);
  // encryption set-up: the set-up page's own model (its route's extra says whether a
  // caller waits for its result) and the change dialog's.
  Q_INVOKABLE lk::E2eeSetupScreenModel* e2eeSetupScreen(const QVariant& extra, QObject* page);
  Q_INVOKABLE lk::E2eeChangePassphraseModel* e2eeChangePassphrase(QObject* dialog);

  // sharing controller, public link dialog: the owner's sharing state, one dialog's own
  // model (gone with the dialog), and the requests through which the file browser opens
  // the dialog (the root window hosts it).
  Q_PROPERTY(lk::SharingController* sharing READ sharing CONSTANT)
  SharingController* sharing() const;
  Q_INVOKABLE lk::ShareDialogModel* shareDialog(const QString& fileId, const QString& fileName, bool isFolder,
                                                QObject* dialog);
  Q_PROPERTY(lk::ShareDialogRequests* shareDialogRequests READ shareDialogRequests CONSTANT)
  ShareDialogRequests* shareDialogRequests() const;
  // member dialog, invite link screen: one dialog's or page's own model, gone with it
  // (the dialog opens through shareDialogRequests' shareWithUserRequested).
  Q_INVOKABLE lk::ShareWithUserDialogModel* shareWithUserDialog(const QString& folderId, const QString& folderName,
                                                                QObject* dialog);
  Q_INVOKABLE lk::InviteLinkModel* inviteLink(QObject* page);
  // trash screen: the "/trash" page's model over the sharing controller, owned by (and
  // gone with) the page.
  Q_INVOKABLE lk::TrashScreenModel* trashScreen(QObject* page);

  // share landing: the page of "/s/<token>" with the route's extra, owned by (and gone
  // with) the page; routeKey is the page's own router entry.
  Q_INVOKABLE lk::ShareLandingController* shareLanding(const QString& token, const QVariant& extra, int routeKey,
                                                       QObject* page);
  // shared file viewer: the text or PDF page of a single shared file's preview, owned by
  // (and gone with) its viewer item.
  Q_INVOKABLE lk::ShareFileViewerModel* shareFileViewer(const QString& kind, const QString& contentUrl,
                                                        QObject* viewer);
  // A player of its own for a shared video or song, owned by (and gone with) its item.
  Q_INVOKABLE lk::PlayerController* sharePlayer(QObject* viewer);
  // saving a shared album: the "Save to my Larkspen" sheet's logic for a link, owned by
  // (and gone with) the sheet's body.
  Q_INVOKABLE lk::AlbumImportSheetModel* albumImportSheet(const QString& link, QObject* sheet);
  // album imports, link analytics: the sharing screen's album imports section and a
  // public link's analytics page, each owned by (and gone with) its item.
  Q_INVOKABLE lk::AlbumImportsSection* albumImportsSection(QObject* section);
  Q_INVOKABLE lk::ShareAnalyticsController* shareAnalytics(const QString& linkId, const QString& fileName,
                                                           QObject* page);
  // sharing screen: the model of "/shared-with-me" over the sharing controller, owned by
  // (and gone with) its page.
  Q_INVOKABLE lk::SharedWithMeScreenModel* sharedWithMeScreen(QObject* page);
  // selective sync picker, conflicts screen: the picker over the browser's listing and
  // the enrolment map, and the conflicts of one sync folder, each owned by (and gone
  // with) its page.
  Q_INVOKABLE lk::SelectiveSyncPicker* selectiveSyncPicker(QObject* page);
  Q_INVOKABLE lk::ConflictResolutionController* conflictResolution(const QString& syncFolderId,
                                                                   const QString& folderFileId, QObject* page);
  // sync pairs and status screens: the graph's two controllers, and the realtime
  // events followed while the status page lives.
  Q_INVOKABLE lk::SyncPairsController* syncPairs();
  Q_INVOKABLE lk::SyncStatusController* syncStatus();
  Q_INVOKABLE QObject* syncStatusEvents(QObject* page);

  // backup screens: the backups list, the album picker and the new-backup destination
  // (over the route's extra, a BackupDraft), each owned by (and gone with) its page.
  Q_INVOKABLE lk::BackupsListModel* backupsList(QObject* page);
  // offline screens: the files screen, its settings card and the retention screen.
  Q_INVOKABLE lk::OfflineFilesModel* offlineFiles(QObject* page);
  Q_INVOKABLE lk::OfflineSettingsCardModel* offlineSettingsCard(QObject* card);
  Q_INVOKABLE lk::OfflineRetentionModel* offlineRetention(QObject* page);
  Q_INVOKABLE lk::AlbumPickerModel* albumPicker(QObject* page);
  Q_INVOKABLE lk::DestinationScreenModel* destinationScreen(const QVariant& extra, QObject* page);
  // the folder hand-off, a backup's detail, its review and its left-out list (by the
  // route's id), each owned by (and gone with) its page.
  Q_INVOKABLE lk::FolderHandoffModel* folderHandoff(QObject* page);
  Q_INVOKABLE lk::BackupDetailModel* backupDetail(const QString& id, QObject* page);
  Q_INVOKABLE lk::ReviewScreenModel* reviewDeleted(const QString& id, QObject* page);
  Q_INVOKABLE lk::LeftOutScreenModel* leftOutScreen(const QString& id, QObject* page);
  // A review thumbnail's loader over the photo library, owned by (and gone with) its item.
  Q_INVOKABLE lk::AssetThumbnailLoader* assetThumbnail(QObject* item);

  // Ends the root (disposal in its order) before the window goes.
  void stopRoot();

signals:
  void incomingFilesChanged();
  void settingsChanged();  // settings
  // incoming files: the refusal dialog for the root page.
  void incomingRefused(const QString& title, const QString& body);
  void runningChanged();
  void bugReportChanged();
  // A route to push on top of the current page (a tapped notification's payload).
  void routeRequested(const QString& location);

private:
  QCoro::Task<void> startUp();
  QCoro::Task<void> installBugReportSafely();
  QCoro::Task<bool> initIdentitySdk();

  AppGraph* graph_;
  AppLifecycle* lifecycle_;
  LicenseRegistry licenses_;
  std::shared_ptr<Pending<void>> identityReady_;
  std::unique_ptr<RootApplication> root_;
  // What the bug reporter's configuration follows in the graph.
  std::unique_ptr<BugReportGraphLink> bugReportLink_;
  std::unique_ptr<RenameNasPopup> renameNasPopup_;  // rename popup
  SettingsCards* settingsCards_ = nullptr;          // settings cards (a child)
  bool started_ = false;
  bool running_ = false;
  TaskScope scope_;
};

}  // namespace lk
