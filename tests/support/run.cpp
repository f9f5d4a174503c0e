// Runs a built program through the shell in a child process and reads both of its streams.
#include "tests/support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

// Forks a child that sets up limits, folder and streams from the options, then collects what it
// writes through two pipes until both reach end of file. The shell replaces itself with the
// program through exec, so the forked pid becomes the program's own and the kill and the wait act
// on it directly. Each early return leaves the status at -1.
Captured RunProgram(const std::string& program, const std::string& args,
                    const RunOptions& options) {
  Captured run;
  // Built before the fork: the child only calls what is safe between fork and exec.
  const std::string command = options.before + " exec '" + program + "' " + args;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.address_space != 0) {
      const rlimit limit{options.address_space, options.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.file_size != 0) {
      const rlimit limit{options.file_size, options.file_size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      signal(SIGXFSZ, SIG_IGN);
    }
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    // The copies made by dup2 lose the close-on-exec flag, so streams 1 and 2 survive the exec
    // while the original pipe ends close.
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its write ends: a read reports end of file only when no write end is
  // open, and the loop below ends on that.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return run;
  }

  // Both streams are read as they come, so that neither pipe fills and stalls the program.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  bool killed = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!killed && left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // One is added because the cast drops the fraction of a millisecond and a timeout of 0 would
    // spin; after the kill, -1 waits without a limit.
    if (poll(fds, 2, killed ? -1 : static_cast<int>(left.count()) + 1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        into[k]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
      }
    }
  }
  int status = 0;
  pid_t waited;
  do waited = waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (waited != pid) return run;
  // An exit with 3 gives 3, an end by SIGTERM (15) gives 143, and a killed run keeps -1.
  if (!killed) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
