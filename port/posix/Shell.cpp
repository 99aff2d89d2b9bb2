// Processes and the shell: starting a program on a document, the program
// associated with a file type, and opening a document or web address.

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/posix/Errors.h"

extern char** environ;

namespace {

// Shell result values (above 32 is success).
constexpr HINSTANCE_RESULT kShellOk = 42;
constexpr HINSTANCE_RESULT kShellFileNotFound = 2;
constexpr HINSTANCE_RESULT kShellNoAssociation = 31;

std::string JoinPath(const char* directory, const char* file) {
  if (file[0] == '/' || directory == nullptr || directory[0] == '\0') return file;
  std::string path = directory;
  if (path.back() != '/') path += '/';
  return path + file;
}

// "scheme:..." with a scheme of two or more letters, digits, '+', '-', '.'.
bool IsWebAddress(const char* text) {
  const char* p = text;
  if (!g_ascii_isalpha(*p)) return false;
  while (g_ascii_isalnum(*p) || *p == '+' || *p == '-' || *p == '.') ++p;
  return *p == ':' && p - text >= 2;
}

}  // namespace

BOOL StartProgramOnDocument(const char* program, const char* document) {
  if (program == nullptr || document == nullptr || *program == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The program runs in a session of its own with default signal handling,
  // so that it outlives us and ignores what is sent to our terminal.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(document), nullptr};
  pid_t pid = 0;
  int r = posix_spawn(&pid, program, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return kvport::FailFromErrno("posix_spawn", program, r);
  // Not waited for by the caller; reaped here so that it leaves no zombie.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return TRUE;
}

HINSTANCE_RESULT FindExecutableA(const char* file, const char* directory, char* result) {
  if (result != nullptr) result[0] = '\0';
  if (file == nullptr || result == nullptr) return kShellFileNotFound;
  std::string path = JoinPath(directory, file);
  struct stat st;
  if (PortGetSyscalls().stat(path.c_str(), &st) != 0) return kShellFileNotFound;

  // The content type from the name, and from the first bytes when there are any.
  guchar head[4096];
  gsize headLength = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (FILE* f = std::fopen(path.c_str(), "rbe")) {
      headLength = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
    }
  }
  gchar* type =
      g_content_type_guess(path.c_str(), headLength > 0 ? head : nullptr, headLength, nullptr);
  GAppInfo* app = type != nullptr ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
  g_free(type);
  if (app == nullptr) return kShellNoAssociation;

  HINSTANCE_RESULT outcome = kShellNoAssociation;
  if (const char* executable = g_app_info_get_executable(app)) {
    gchar* full = g_find_program_in_path(executable);
    if (full != nullptr && std::strlen(full) < MAX_PATH) {
      std::strcpy(result, full);
      outcome = kShellOk;
    }
    g_free(full);
  }
  g_object_unref(app);
  return outcome;
}

HINSTANCE_RESULT ShellExecuteA(void* window, const char* verb, const char* file,
                               const char* parameters, const char* directory, int show) {
  if (file == nullptr || *file == '\0') return kShellFileNotFound;
  if (verb != nullptr && std::strcmp(verb, "open") != 0) return kShellNoAssociation;
  gchar* uri = nullptr;
  if (IsWebAddress(file)) {
    uri = g_strdup(file);
  } else {
    std::string path = JoinPath(directory, file);
    struct stat st;
    if (PortGetSyscalls().stat(path.c_str(), &st) != 0) return kShellFileNotFound;
    GFile* g = g_file_new_for_path(path.c_str());
    uri = g_file_get_uri(g);
    g_object_unref(g);
  }
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (error != nullptr) g_error_free(error);
  return launched ? kShellOk : kShellNoAssociation;
}
