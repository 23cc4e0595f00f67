/* Runs a command and writes to OUTFILE what the system counted for it alone: user and
   system CPU time and wall-clock time in microseconds, and the peak resident set in KiB.
   The bench measures every tool through it, so that no measuring program's own start and
   exit count in a tool's time. Built by bench/run; not part of the kit. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long micros(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

int main(int argc, char **argv) {
  struct timespec t0, t1;
  struct rusage ru;
  int status;
  pid_t pid;
  FILE *f;
  if (argc < 3) {
    fprintf(stderr, "usage: timed OUTFILE COMMAND [ARG...]\n");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid = fork();
  if (pid < 0) {
    perror("timed: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  if (wait4(pid, &status, 0, &ru) != pid) {
    perror("timed: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  fprintf(f, "%lld %lld %lld %ld\n", micros(ru.ru_utime), micros(ru.ru_stime),
          (long long)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000, ru.ru_maxrss);
  if (fclose(f) != 0) {
    perror(argv[1]);
    return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
