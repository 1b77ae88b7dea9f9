/* File-creation bursts for the end-to-end comparison, fast enough to fill a kernel event queue
 * (an interpreted loop is not).
 *
 *   burstgen tree ROOT DIRS FILES_PER_DIR LIST  generate a tree: 100 directories at the top, the
 *                                               rest spread one level below them, each with
 *                                               FILES_PER_DIR empty files; every directory (ROOT
 *                                               included) is written to LIST, one per line
 *   burstgen spread LIST COUNT PREFIX           create COUNT empty files PREFIX-<i>, round-robin
 *                                               over the directories of LIST
 *   burstgen one DIR COUNT PREFIX               create COUNT empty files PREFIX-<i> in DIR
 *   burstgen unspread LIST COUNT PREFIX         remove what `spread` made
 *
 * `spread` and `one` print the seconds they took and the rate on standard output. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void die(const char *what, const char *path) {
  fprintf(stderr, "burstgen: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void touch(const char *path) {
  int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create", path);
  close(fd);
}

/* The lines of LIST; *count receives their number. */
static char **read_list(const char *list, size_t *count) {
  FILE *in = fopen(list, "r");
  if (!in) die("cannot open", list);
  size_t size = 0, capacity = 1024;
  char **dirs = malloc(capacity * sizeof *dirs);
  char *line = NULL;
  size_t line_capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &line_capacity, in)) > 0) {
    if (line[length - 1] == '\n') line[length - 1] = '\0';
    if (size == capacity) dirs = realloc(dirs, (capacity *= 2) * sizeof *dirs);
    dirs[size++] = strdup(line);
  }
  free(line);
  fclose(in);
  *count = size;
  return dirs;
}

static int tree(const char *root, long dirs, long files_per_dir, const char *list) {
  FILE *out = fopen(list, "w");
  if (!out) die("cannot create", list);
  if (mkdir(root, 0755) != 0 && errno != EEXIST) die("cannot create", root);
  fprintf(out, "%s\n", root);
  const long top = dirs < 100 ? dirs : 100;
  char path[4096];
  for (long i = 0; i < dirs; ++i) {
    if (i < top) snprintf(path, sizeof path, "%s/d%ld", root, i);
    else snprintf(path, sizeof path, "%s/d%ld/s%ld", root, i % top, i);
    if (mkdir(path, 0755) != 0) die("cannot create", path);
    fprintf(out, "%s\n", path);
    const size_t base = strlen(path);
    for (long f = 0; f < files_per_dir; ++f) {
      snprintf(path + base, sizeof path - base, "/f%ld", f);
      touch(path);
      path[base] = '\0';
    }
  }
  if (fclose(out) != 0) die("cannot write", list);
  return 0;
}

static void report(long count, double started) {
  const double took = now() - started;
  printf("%.3f s, %.0f files/s\n", took, took > 0 ? (double)count / took : 0.0);
}

static int spread(const char *list, long count, const char *prefix, int removing) {
  size_t dirs_count;
  char **dirs = read_list(list, &dirs_count);
  if (dirs_count == 0) {
    fprintf(stderr, "burstgen: %s lists no directory\n", list);
    return 1;
  }
  char path[4096];
  const double started = now();
  for (long i = 0; i < count; ++i) {
    snprintf(path, sizeof path, "%s/%s-%ld", dirs[(size_t)i % dirs_count], prefix, i);
    if (!removing) touch(path);
    else if (unlink(path) != 0 && errno != ENOENT) die("cannot remove", path);
  }
  if (!removing) report(count, started);
  return 0;
}

static int one(const char *dir, long count, const char *prefix) {
  char path[4096];
  const double started = now();
  for (long i = 0; i < count; ++i) {
    snprintf(path, sizeof path, "%s/%s-%ld", dir, prefix, i);
    touch(path);
  }
  report(count, started);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 6 && strcmp(argv[1], "tree") == 0) return tree(argv[2], atol(argv[3]), atol(argv[4]), argv[5]);
  if (argc == 5 && strcmp(argv[1], "spread") == 0) return spread(argv[2], atol(argv[3]), argv[4], 0);
  if (argc == 5 && strcmp(argv[1], "unspread") == 0) return spread(argv[2], atol(argv[3]), argv[4], 1);
  if (argc == 5 && strcmp(argv[1], "one") == 0) return one(argv[2], atol(argv[3]), argv[4]);
  fprintf(stderr, "usage: burstgen tree ROOT DIRS FILES_PER_DIR LIST | spread LIST COUNT PREFIX |\n"
                  "       one DIR COUNT PREFIX | unspread LIST COUNT PREFIX\n");
  return 2;
}
