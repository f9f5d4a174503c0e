// The file dialog of a desktop without a toolkit of our own: zenity, or else kdialog, where one is
// installed and a display is there, run as a child whose standard output is the chosen path.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"

extern char** environ;

namespace {

// The pairs of description and pattern of the Windows filter string; "*.*" is "*" here.
std::vector<std::pair<std::string, std::string>> Filters(const char* filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (filter == nullptr) return pairs;
  for (const char* p = filter; *p != '\0';) {
    std::string name = p;
    p += name.size() + 1;
    if (*p == '\0') break;
    std::string pattern = p;
    p += pattern.size() + 1;
    if (pattern == "*.*") pattern = "*";
    pairs.emplace_back(name, pattern);
  }
  return pairs;
}

// Runs `args` with its standard output read into `out` and its standard error dropped. The exit
// status, or -1 when it could not be started (not installed).
int RunChild(const std::vector<std::string>& args, std::string& out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addclose(&actions, pipefd[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  if (spawned != 0) {
    close(pipefd[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipefd[0], buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  // A shell-like launcher says 127 when the program is not there.
  return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

}  // namespace

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
  if (ofn == nullptr || ofn->lpstrFile == nullptr || ofn->nMaxFile < 2) return FALSE;
  ofn->lpstrFile[0] = '\0';
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return FALSE;
  const std::string title = ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : "Open";
  const auto filters = Filters(ofn->lpstrFilter);

  std::vector<std::string> zenity{"zenity", "--file-selection", "--title=" + title};
  for (const auto& [name, pattern] : filters) zenity.push_back("--file-filter=" + name + " | " + pattern);
  std::string kdialog_filter;
  for (const auto& [name, pattern] : filters)
    kdialog_filter += (kdialog_filter.empty() ? "" : "\n") + pattern + "|" + name;
  std::vector<std::string> kdialog = {"kdialog", "--title", title, "--getopenfilename", ".",
                                            kdialog_filter};
  for (const std::vector<std::string>* args : {&zenity, &kdialog}) {
    std::string chosen;
    const int status = RunChild(*args, chosen);
    if (status < 0) continue;  // not installed: the next one
    if (status != 0) return FALSE;  // cancelled
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty() || chosen.size() >= ofn->nMaxFile) return FALSE;
    std::memcpy(ofn->lpstrFile, chosen.c_str(), chosen.size() + 1);
    return TRUE;
  }
  return FALSE;
}
