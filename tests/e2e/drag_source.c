// A stand-in file manager window to drag files from: one button at the screen's right edge that
// offers the given paths as text/uri-list. Prints "ready" once shown.
// usage: drag_source PATH...
#include <gtk/gtk.h>
#include <stdio.h>

static gchar** uris;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* sel, guint info, guint time, gpointer data) {
  (void)w, (void)c, (void)info, (void)time, (void)data;
  gtk_selection_data_set_uris(sel, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(gchar*, argc);
  for (int i = 1; i < argc; i++) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(win), 1600, 100);
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  GtkWidget* button = gtk_button_new_with_label("files");
  gtk_container_add(GTK_CONTAINER(win), button);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_get), NULL);
  gtk_widget_show_all(win);
  printf("ready\n");
  fflush(stdout);
  gtk_main();
  return 0;
}
