// The shared pieces of the tests that run real programs under an Xvfb of their own.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool StartXvfb(Xvfb& xvfb, const std::vector<std::string>& options) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    // With -displayfd the server picks a free display and writes its number to the pipe, whose
    // write end stays open across the exec.
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, so it must not change after this loop.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    // Reached when the exec fails; _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies early gives end of file, and the loop
  // below stops without waiting out its 15 s.
  close(fds[1]);
  if (pid < 0) return false;
  // Set before the display is known, so that StopXvfb can also end a server that never reported
  // one.
  xvfb.pid = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto until = Clock::now() + std::chrono::seconds(15);
  // The number may come in pieces; only the newline shows it is whole. "99\n" becomes ":99".
  while (Clock::now() < until && number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) return false;
  xvfb.display = std::string(":").append(number, 0, number.find('\n'));
  return true;
}

void StopXvfb(Xvfb& xvfb) {
  if (xvfb.pid <= 0) return;
  kill(xvfb.pid, SIGTERM);
  for (int i = 0; i < 300; i++) {
    if (waitpid(xvfb.pid, nullptr, WNOHANG) == xvfb.pid) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
  kill(xvfb.pid, SIGKILL);
  waitpid(xvfb.pid, nullptr, 0);
}

int WaitForExit(pid_t pid, milliseconds limit) {
  auto until = Clock::now() + limit;
  int wstatus = 0;
  while (Clock::now() < until) {
    // WNOHANG gives 0 while the child runs. An exit code passes through; signal 11 gives 139.
    if (waitpid(pid, &wstatus, WNOHANG) == pid)
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::this_thread::sleep_for(milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

MapDraft Cube() {
  MapDraft d;
  LatticeDraft c = BlockDraft(4, 4, 4);
  for (float& s : c.scale) s = 2;
  d.lattices = {c};
  d.hdr[8] = 1;
  return d;
}

MapDraft CubeAndTurnedChild() {
  MapDraft d = Cube();
  LatticeDraft child = BlockDraft(2, 2, 2);
  for (float& s : child.scale) s = 2;
  child.pos[0] = 12;
  child.rot[1] = 0.5f;
  // Ids count from 1, so 2 names the child pushed next.
  d.lattices[0].tlat = {2};
  d.lattices.push_back(child);
  return d;
}

std::string MaskedLog(const std::string& log) {
  std::string out;
  for (size_t i = 0; i < log.size();) {
    bool masked = false;
    for (const char* field : {"latl=", "latl->next=", "latl->data=", "tlat="}) {
      size_t n = std::strlen(field);
      // A first digit of 1 to 9 is required: "tlat=4096" becomes "tlat=A", while "tlat=0" is
      // copied as it is.
      if (log.compare(i, n, field) == 0 && i + n < log.size() && log[i + n] >= '1' &&
          log[i + n] <= '9') {
        out.append(field).append("A");
        i += n;
        while (i < log.size() && log[i] >= '0' && log[i] <= '9') i++;
        masked = true;
        break;
      }
    }
    if (!masked) out += log[i++];
  }
  return out;
}

std::string PoseOf(const std::string& status) {
  size_t at = status.find("--camera ");
  if (at == std::string::npos) return "";
  at += 9;
  // Without a newline the count exceeds what is left, and substr stops at the end.
  return status.substr(at, status.find('\n', at) - at);
}

bool SetModified(const std::string& path, std::time_t seconds, long ms) {
  // Access and modification time both get the value, in nanoseconds: 600 ms is 600000000. `ms`
  // must stay below 1000.
  const timespec times[2] = {{seconds, ms * 1000000}, {seconds, ms * 1000000}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}
