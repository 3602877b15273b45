// A stand-in file manager on the session bus: records the URIs that ShowItems receives, one a line.
// usage: fake_file_manager OUT_FILE
#include <gio/gio.h>
#include <stdio.h>

// Set in main before the name is requested, because on_call reads it for each call it serves.
static const char* out_path;

// GDBus checks incoming arguments against this description, so its types must agree with the
// "(as&s)" that on_call unpacks.
static const char kXml[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method></interface></node>";

static void on_call(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)method, (void)data;
  GVariantIter* it;
  const gchar* startup;
  const gchar* uri;
  g_variant_get(params, "(as&s)", &it, &startup);
  // Append mode keeps the URIs of earlier calls. Opening and closing within the call puts the
  // lines in the file before the reply leaves.
  FILE* f = fopen(out_path, "a");
  while (g_variant_iter_loop(it, "&s", &uri)) {
    if (f) fprintf(f, "%s\n", uri);
  }
  if (f) fclose(f);
  g_variant_iter_free(it);
  g_dbus_method_invocation_return_value(inv, NULL);
}

static void on_bus(GDBusConnection* c, const gchar* name, gpointer data) {
  (void)name, (void)data;
  static const GDBusInterfaceVTable vt = {on_call, NULL, NULL, {0}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
  // Registered once the bus is connected but before the name is owned, so a caller that finds the
  // name also finds the object.
  g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0], &vt, NULL, NULL, NULL);
  g_dbus_node_info_unref(info);
}

static void on_name(GDBusConnection* c, const gchar* name, gpointer data) {
  (void)c, (void)name, (void)data;
  // Callers can reach the name from here on. The flush matters because stdout is buffered when it
  // is a pipe.
  puts("ready");
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  out_path = argv[1];
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, NULL,
                 NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
