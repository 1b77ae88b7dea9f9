/* The floor under one poll scan: list each directory once (getdents64 into a large buffer) and
 * read every entry's metadata relative to the directory's descriptor (fstatat on the dirfd,
 * links followed), entering directories with openat. Nothing is kept.
 *
 *   floor_scan ROOT   prints "<milliseconds> <entries>" for one walk
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kBufferSize = 64 * 1024 };

static long entries;

static void scan_dir(int dir_fd, char* buffer) {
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
        /* The listing buffer of this level stays intact: the child gets its own. */
        char* child_buffer = malloc(kBufferSize);
        scan_dir(child, child_buffer);
        free(child_buffer);
        close(child);
      }
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_scan ROOT\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  struct stat st;
  if (stat(argv[1], &st) != 0) return 1;
  ++entries;
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  char* buffer = malloc(kBufferSize);
  scan_dir(fd, buffer);
  free(buffer);
  close(fd);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  printf("%.1f %ld\n", ms, entries);
  return 0;
}
