/* The floor of the engine: the least a WebKitGTK program does to show the
 * client's page and answer its script messages. One 1200x800 window at
 * (100, 100) holding one web view that loads argv[1]; the script message
 * handler "echo" answers every message with the message itself. Every
 * engine setting is at its default and certificates are checked by the
 * system's store alone (the bench trusts its test CA there), so the page
 * loads as a publicly trusted site does: no error round, no exception.
 *
 * argv[2], when given, is a comma-separated list of the client's engine
 * settings to apply on top, so that the bench can measure each on its own:
 *   accel     hardware acceleration "never"
 *   cache     cache model "document browser"
 *   pagecache no back/forward page cache
 *   pressure  the web process's memory pressure settings, looked at every 60 s
 *
 * Built only by bench/window/run.sh, never by the project's build. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean on_echo(WebKitUserContentManager *manager, JSCValue *value,
                        WebKitScriptMessageReply *reply, gpointer data) {
  (void)manager;
  (void)data;
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

static gboolean wants(const char *settings, const char *name) {
  if (!settings) return FALSE;
  g_auto(GStrv) names = g_strsplit(settings, ",", -1);
  return g_strv_contains((const char *const *)names, name) || g_strv_contains((const char *const *)names, "all");
}

static WebKitWebContext *new_context(const char *settings) {
  WebKitWebContext *context;
  if (wants(settings, "pressure")) {
    WebKitMemoryPressureSettings *pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, 60);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    context = webkit_web_context_new();
  }
  if (wants(settings, "cache")) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

static WebKitSettings *new_settings(const char *settings) {
  WebKitSettings *view_settings = webkit_settings_new();
  if (wants(settings, "pagecache")) webkit_settings_set_enable_page_cache(view_settings, FALSE);
  if (wants(settings, "accel"))
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view_settings;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    g_printerr("usage: floor URL [accel,cache,pagecache,pressure|all]\n");
    return 2;
  }
  const char *settings = argc == 3 ? argv[2] : NULL;
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebContext *context = new_context(settings);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
  WebKitSettings *view_settings = new_settings(settings);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", view_settings, NULL));
  g_object_unref(view_settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
