/*
 * Asks GTK_THEME first and then GSettings, and answers false, meaning not dark, wherever no
 * schema, key or matching value is found.
 */
#include "internal/platform/gui/system_appearance.h"

#include <gio/gio.h>

#include <string_view>

#include "internal/base/files.h"

namespace quorlex::platform::gui {

bool SystemPrefersDark() {
  std::string theme = base::Getenv("GTK_THEME");
  if (std::string_view(theme).ends_with(":dark")) return true;
  // Looked up first: GSettings aborts the process on a schema that is not installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return false;
  bool dark = false;
  // Checked for the same reason as the schema: reading a key that the schema lacks also aborts the
  // process. The unref below must run on both paths.
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "color-scheme");
    dark = value && std::string_view(value) == "prefer-dark";
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return dark;
}

}  // namespace quorlex::platform::gui
