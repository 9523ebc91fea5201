// GIO first: its headers use `signals` as a name, which Qt's headers define away.
#include <gio/gio.h>
#include <gio/gdesktopappinfo.h>

#include "gio_apps.h"

#include <QByteArray>

namespace lk::gio {

namespace {

// Types the database may know only by their file extension.
const char* extensionForMime(const QString& mime) {
  static const struct {
    const char* mime;
    const char* extension;
  } table[] = {
      {"video/x-matroska", "mkv"}, {"audio/x-matroska", "mka"}, {"video/x-msvideo", "avi"},
      {"video/webm", "webm"},      {"audio/webm", "weba"},
  };
  for (const auto& row : table) {
    // The comparison is exact, so the type must already be lower-cased and free of parameters.
    if (mime == QLatin1String(row.mime)) return row.extension;
  }
  return nullptr;
}

// Takes ownership of a text GLib allocated. Null is fine: it gives an empty QString, and g_free
// ignores it.
QString takeText(gchar* text) {
  const QString out = QString::fromUtf8(text);
  g_free(text);
  return out;
}

// Takes over the caller's reference to info without adding one; the last copy of the App releases
// it. Pass only a reference you own.
App describe(GAppInfo* info) {
  App app;
  app.info = std::shared_ptr<_GAppInfo>(info, [](GAppInfo* p) { g_object_unref(p); });
  app.id = QString::fromUtf8(g_app_info_get_id(info));
  // GIO may give a null id, which becomes an empty text; the type check guards the cast to a
  // desktop entry.
  if (app.id.isEmpty() && G_IS_DESKTOP_APP_INFO(info))
    app.id = QString::fromUtf8(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)));
  app.name = QString::fromUtf8(g_app_info_get_display_name(info));
  app.takesUris = g_app_info_supports_uris(info);
  return app;
}

struct LaunchCall {
  std::function<void(bool)> done;
};

void launched(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the LaunchCall that launch() allocated, so it is freed once done has run.
  std::unique_ptr<LaunchCall> call(static_cast<LaunchCall*>(data));
  GError* error = nullptr;
  const bool ok = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
  if (error) g_error_free(error);
  call->done(ok);
}

}  // namespace

// "video/x-matroska" gives its own type and then the type of "x.mkv", while "video/mp4" has no row
// in the table and gives one type.
QStringList contentTypes(const QString& mime) {
  QStringList types;
  if (mime.isEmpty()) return types;
  const QByteArray utf8 = mime.toUtf8();
  const QString own = takeText(g_content_type_from_mime_type(utf8.constData()));
  if (!own.isEmpty()) types << own;
  if (const char* extension = extensionForMime(mime)) {
    const QByteArray name = QByteArray("x.") + extension;
    gboolean uncertain = TRUE;
    const QString guessed = takeText(g_content_type_guess(name.constData(), nullptr, 0, &uncertain));
    // A guess counts only when GIO is certain of it; application/octet-stream is its answer for
    // unknown data and would match unrelated applications.
    if (!uncertain && !guessed.isEmpty() && guessed != QLatin1String("application/octet-stream")) types << guessed;
  }
  return types;
}

std::optional<App> defaultApp(const QStringList& types) {
  for (const QString& type : types) {
    const QByteArray utf8 = type.toUtf8();
    // FALSE also admits applications that take local files only. The plugin needs these to report
    // a default that refuses web links.
    if (GAppInfo* info = g_app_info_get_default_for_type(utf8.constData(), FALSE)) return describe(info);
  }
  return std::nullopt;
}

QList<App> candidateApps(const QStringList& types) {
  QList<App> apps;
  for (const QString& type : types) {
    const QByteArray utf8 = type.toUtf8();
    GList* all = g_app_info_get_all_for_type(utf8.constData());
    for (GList* item = all; item; item = item->next) apps << describe(G_APP_INFO(item->data));
    // The list's items now belong to the descriptions.
    g_list_free(all);
  }
  return apps;
}

// Both pointers are tested first because g_app_info_equal needs two real objects.
bool sameApp(const App& a, const App& b) { return a.info && b.info && g_app_info_equal(a.info.get(), b.info.get()); }

void launch(const App& app, const QString& url, std::function<void(bool)> done) {
  // The list below points into this buffer, so it must live until the launch call has returned.
  // g_list_free later frees only the list's nodes, not the text.
  const QByteArray utf8 = url.toUtf8();
  GList* uris = g_list_append(nullptr, const_cast<char*>(utf8.constData()));
  GAppLaunchContext* context = g_app_launch_context_new();
  // The call copies the list's texts before it returns.
  g_app_info_launch_uris_async(app.info.get(), uris, context, nullptr, launched, new LaunchCall{std::move(done)});
  g_object_unref(context);
  g_list_free(uris);
}

}  // namespace lk::gio
