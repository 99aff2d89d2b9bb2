// CViewerApplication on the desktop's GIO: the default application of a
// content type, started on a document.
#include "extract/ViewerPrograms.h"

#include <gio/gio.h>

#include <cstring>
#include <string>

CViewerApplication::~CViewerApplication() { Reset(); }

void CViewerApplication::Reset() {
  if (m_pInfo != nullptr) {
    g_object_unref(static_cast<GAppInfo*>(m_pInfo));
    m_pInfo = nullptr;
  }
}

bool CViewerApplication::Find(const char* extension) {
  Reset();
  // The type by the name alone: the probe of FindAssociatedProgram is empty,
  // so its content adds nothing to the guess.
  const std::string probe = std::string("~dummy") + extension;
  gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, nullptr);
  if (type != nullptr) {
    m_pInfo = g_app_info_get_default_for_type(type, FALSE);
    g_free(type);
  }
  return m_pInfo != nullptr;
}

const char* CViewerApplication::GetName() const {
  const char* name =
      m_pInfo != nullptr ? g_app_info_get_name(static_cast<GAppInfo*>(m_pInfo)) : nullptr;
  return name != nullptr ? name : "";
}

DWORD CViewerApplication::Open(const char* document) const {
  if (m_pInfo == nullptr || document == nullptr || *document == '\0') {
    return ERROR_FILE_NOT_FOUND;
  }
  GFile* file = g_file_new_for_path(document);
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GList uris = {uri, nullptr, nullptr};
  // A launch context of our own: the started program gets the desktop's
  // start-up notification and our environment.
  GAppLaunchContext* context = g_app_launch_context_new();
  GError* error = nullptr;
  const gboolean started =
      g_app_info_launch_uris(static_cast<GAppInfo*>(m_pInfo), &uris, context, &error);
  g_object_unref(context);
  g_free(uri);
  DWORD code = 0;
  if (!started) {
    code = ERROR_GEN_FAILURE;
    if (error != nullptr && error->domain == G_SPAWN_ERROR) {
      if (error->code == G_SPAWN_ERROR_NOENT) {
        code = ERROR_FILE_NOT_FOUND;
      } else if (error->code == G_SPAWN_ERROR_ACCES || error->code == G_SPAWN_ERROR_PERM) {
        code = ERROR_ACCESS_DENIED;
      }
    }
  }
  if (error != nullptr) {
    g_error_free(error);
  }
  return code;
}
