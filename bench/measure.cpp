// measure USAGE-FILE COMMAND [ARG...]: runs the command and writes its resource use, from wait4,
// as "user-seconds system-seconds peak-rss-kib exit-code" with microsecond resolution. A child
// inherits the resident high-water mark of the process that forked it, so the benchmark forks
// its contenders from this small program rather than from Python.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: measure USAGE-FILE COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  const int code = exitCodeOf(status);
  if (FILE* out = std::fopen(argv[1], "w")) {
    // Blocks of 512 bytes that the file systems read from and wrote to the disk, page cache aside.
    std::fprintf(out, "%.6f %.6f %ld %d %ld %ld\n", seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss,
                 code, usage.ru_inblock, usage.ru_oublock);
    std::fclose(out);
  }
  return code;
}
