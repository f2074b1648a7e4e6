// torvik-screenshot FILE.png: writes the whole screen of $DISPLAY as a PNG, so a run under Xvfb can be
// looked at without a desktop.
#include <gdk/gdk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: torvik-screenshot FILE.png   (the screen of $DISPLAY)\n");
    return 2;
  }
  if (gdk_init_check(&argc, &argv) == FALSE) {
    std::fprintf(stderr, "torvik-screenshot: cannot open the display (is DISPLAY set?)\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) {
    std::fprintf(stderr, "torvik-screenshot: the screen could not be read\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr) != FALSE;
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "torvik-screenshot: %s\n", error != nullptr ? error->message : "the file could not be written");
    if (error != nullptr) {
      g_error_free(error);
    }
    return 1;
  }
  return 0;
}
