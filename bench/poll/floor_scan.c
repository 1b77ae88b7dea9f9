/* The floor under one poll scan: list each directory once (getdents64 into a large buffer) and
 * read every entry's metadata relative to the directory's descriptor (fstatat on the dirfd,
 * links followed), entering directories with openat. Nothing is kept.
 *
 *   floor_scan ROOT   prints "floor <wall ms> <cpu ms> <entries>" for one walk
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kBufferSize = 64 * 1024, kMaxDepth = 4096 };

static long entries;
/* One listing buffer per depth, allocated once: no allocation per directory. */
static char* buffers[kMaxDepth];

static void scan_dir(int dir_fd, int depth) {
  if (depth >= kMaxDepth) return;
  if (!buffers[depth]) buffers[depth] = malloc(kBufferSize);
  char* buffer = buffers[depth];
  for (;;) {
    ssize_t n = getdents64(dir_fd, buffer, kBufferSize);
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      struct dirent64* item = (struct dirent64*)(buffer + offset);
      offset += item->d_reclen;
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat st;
      if (fstatat(dir_fd, name, &st, 0) != 0) continue;
      ++entries;
      if (S_ISDIR(st.st_mode)) {
        int child = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child < 0) continue;
        scan_dir(child, depth + 1);
        close(child);
      }
    }
  }
}

static double cpu_ms(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_scan ROOT\n");
    return 2;
  }
  struct timespec start, end;
  double cpu_start = cpu_ms();
  clock_gettime(CLOCK_MONOTONIC, &start);
  struct stat st;
  if (stat(argv[1], &st) != 0) return 1;
  ++entries;
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  scan_dir(fd, 0);
  close(fd);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double cpu = cpu_ms() - cpu_start;
  double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  printf("floor %.1f %.1f %ld\n", ms, cpu, entries);
  return 0;
}
