// Row loops: the threading policy (see rowloop.h).
#include "core/rowloop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tavro {

namespace {

// The load is judged from this many samples, one per interval: about two
// seconds, long enough to smooth out a short compiler job or a burst of
// I/O, short enough to follow a machine that fills up during a run.
constexpr int kLoadSamples = 8;
constexpr auto kSampleInterval = std::chrono::milliseconds(250);

// Runnable tasks of the whole machine (the fourth field of /proc/loadavg,
// "running/total"), this process's calling thread included; -1 when unknown.
int RunnableTasks() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // Skip the three load averages.
  const char* p = text;
  for (int field = 0; field < 3; ++field) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  char* end = nullptr;
  const long running = std::strtol(p, &end, 10);
  if (end == p || *end != '/') return -1;
  return static_cast<int>(running);
}

// Threads of this process that are runnable now (the calling thread among
// them): a worker still leaving the last loop is no other process's load.
int OwnRunnableThreads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 1;
  int running = 0;
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // The state follows the command name in parentheses.
    const char* close = std::strrchr(text, ')');
    if (close && close[1] == ' ' && close[2] == 'R') ++running;
  }
  ::closedir(tasks);
  return std::max(running, 1);
}

// Processors this process may run on.
int AllowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

struct thread_policy {
  std::mutex mutex;
  bool started = false;
  bool explicit_count = false;  // OMP_NUM_THREADS given by the user
  int processors = 1;
  int samples[kLoadSamples] = {};
  int sample_count = 0;
  int next_sample = 0;
  std::chrono::steady_clock::time_point last_sample{};
  int free_processors = 1;

  void AddSample() {
    const int running = RunnableTasks();
    const int others = running > 0 ? std::max(0, running - OwnRunnableThreads()) : 0;
    samples[next_sample] = others;
    next_sample = (next_sample + 1) % kLoadSamples;
    if (sample_count < kLoadSamples) ++sample_count;
    int sum = 0;
    for (int i = 0; i < sample_count; ++i) sum += samples[i];
    // Rounded up: a team that meets a busy processor waits for its
    // slowest thread, so a doubtful processor is better left out.
    const int busy = (sum + sample_count - 1) / sample_count;
    free_processors = std::max(1, processors - busy);
  }
};

thread_policy& Policy() {
  static thread_policy policy;
  return policy;
}

int MaxThreads() {
#ifdef _OPENMP
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

bool InParallel() {
#ifdef _OPENMP
  return omp_in_parallel() != 0;
#else
  return false;
#endif
}

}  // namespace

int RowLoopThreads() {
  thread_policy& p = Policy();
  const std::lock_guard<std::mutex> lock(p.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!p.started) {
    p.started = true;
    const char* given = std::getenv("OMP_NUM_THREADS");
    p.explicit_count = given && *given;
    p.processors = AllowedProcessors();
    if (!p.explicit_count) {
      // A first judgement from a few samples a millisecond apart.
      for (int i = 0; i < 4; ++i) {
        if (i) ::usleep(1000);
        p.AddSample();
      }
      p.last_sample = now;
    }
  }
  const int cap = MaxThreads();
  if (p.explicit_count) return cap;
  if (now - p.last_sample >= kSampleInterval) {
    p.AddSample();
    p.last_sample = now;
  }
  return std::max(1, std::min(cap, p.free_processors));
}

int RowLoopTeam(long cells) {
  if (cells < 2 * kMinCellsPerThread || InParallel()) return 1;
  const long by_size = cells / kMinCellsPerThread;
  return static_cast<int>(std::min<long>(by_size, RowLoopThreads()));
}

int RowBandCount(int rows, std::size_t bytes_per_band) {
  constexpr int kMaxBands = 64;
  constexpr std::size_t kBudgetBytes = 8u << 20;
  const std::size_t by_budget = kBudgetBytes / std::max<std::size_t>(bytes_per_band, 1);
  const std::size_t bands = std::min<std::size_t>(
      {static_cast<std::size_t>(kMaxBands), static_cast<std::size_t>(std::max(rows, 1)), by_budget});
  return static_cast<int>(std::max<std::size_t>(bands, 1));
}

void RestartWithThreadPolicy(char** argv) {
  // A choice of the user's own stands.
  if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
  if (!argv || !argv[0]) return;
  if (::setenv("GOMP_SPINCOUNT", kWaitSpinCount, 1) != 0) return;
  // The same program image with the same arguments and process id; the
  // variable now set keeps the new image from restarting again.
  ::execv("/proc/self/exe", argv);
  // No restart (no /proc, say): the run goes on with the runtime's defaults.
}

}  // namespace tavro
