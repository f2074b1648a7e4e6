// The desktop program `torvik` measured from outside, as a child process under an Xvfb, with the card
// simulator behind pcscd (given the test PKI's card certificate, no delays), the softhsm2 token and
// the TaxCore double on 127.0.0.1:443.
//
//   startup: RUNS starts of the binary after one warm-up start (which makes the store); each from the
//            spawn to the first mapped top-level X window titled "Torvik…", to that window carrying
//            the full title, to the start record on standard output, to a connect() on
//            127.0.0.1:8989 and to GET /api/v3/status answering 200.
//   memory:  one start on an empty data folder, the PIN through POST /api/v3/pin, then INVOICES
//            sales through POST /api/v3/invoices one after another; VmRSS and VmHWM of the program
//            (and the RSS of its web-view processes) at the start and after 100, 500 and every
//            further 500 sales, and the sales rate.
//
//   TORVIK_CARD_SIM_CONTROL=127.0.0.1:PORT shell_desktop_bench startup [--runs RUNS]
//   TORVIK_CARD_SIM_CONTROL=127.0.0.1:PORT shell_desktop_bench memory [--invoices INVOICES]
// Exit status 1 when a start or a sale fails; without TORVIK_CARD_SIM_CONTROL it skips (status 0).
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/host_stack.hpp"
#include "tests/support/display.hpp"

// After the gtest headers: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// POSIX leaves this declaration to the program; Program copies the inherited environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lpfr::testing;

// The port is fixed, so two programs cannot be measured side by side: a start must have ended
// before the next begins, or the old one would answer for it.
constexpr std::uint16_t kPosPort = 8989;
constexpr std::string_view kTitlePrefix = "Torvik";
// Cut off just before the version number, so that the match does not depend on it.
constexpr std::string_view kStartRecord = "torvik desktop started (v";
// A macro and not a constant, because a table label further down joins it with string literals at
// compile time.
#define TORVIK_WINDOW_TITLE "Torvik (" TORVIK_APP_VERSION ")"

// The amounts agree with each other: 1 x 100 plus 2 x 10 is 120, the cash paid. Change the items
// and the payment together.
const std::string kSale = R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Bench",)"
                          R"("payment":[{"amount":120,"paymentType":"Cash"}],)"
                          R"("items":[{"name":"Hleb","quantity":1,"unitPrice":100,"labels":["A"],"totalAmount":100},)"
                          R"({"name":"Mleko","quantity":2,"unitPrice":10,"labels":["B"],"totalAmount":20}]})";

double ms_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Figures of /proc/PID/status in KiB; -1 when absent.
long status_kib(pid_t pid, std::string_view key) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    // The colon must follow the key directly, so a key that is only the beginning of a longer name
    // does not match. In "VmRSS:   5120 kB" strtol skips the blanks, reads 5120 and stops before
    // the unit.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  // A process that has already ended comes here too, since its file cannot be opened and the loop
  // reads no line.
  return -1;
}

// The parent of every process, from /proc/*/stat (the name in parentheses may hold blanks).
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) {
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    // Entries such as "self" or "meminfo" give 0 and are skipped; only the numbered folders are
    // processes.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) {
      continue;
    }
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat;
    std::getline(in, stat);
    // The name may itself hold parentheses, so the last one is taken. A process that ended since
    // the folder was listed leaves the line empty and is skipped below.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) {
      continue;
    }
    // In "42 (a b) S 7" the closing parenthesis is at index 7, so the parent's number begins at
    // index 11.
    out[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));  // ") S PPID"
  }
  ::closedir(d);
  return out;
}

// Resident pages shared between processes count once for each of them, so the sum can exceed the
// memory really in use.
struct Descendants {
  int count = 0;
  long rss_kib = 0;
};

// The web view's own processes (WebKit's web and network processes) and anything below them.
Descendants descendants_of(pid_t root) {
  // One snapshot serves the whole walk, which takes a process from the frontier and adds its
  // children to it. The root itself is not counted. A process whose parent has ended is listed
  // under its new parent and drops out of the result.
  const auto all = parents();
  std::vector<pid_t> frontier{root};
  Descendants out;
  while (!frontier.empty()) {
    const pid_t p = frontier.back();
    frontier.pop_back();
    for (const auto& [child, parent] : all) {
      if (parent == p) {
        frontier.push_back(child);
        ++out.count;
        // A child that ended after the snapshot reads as -1, which must not be taken off the sum.
        out.rss_kib += std::max(0L, status_kib(child, "VmRSS"));
      }
    }
  }
  return out;
}

// Xlib's default handler ends the whole process on such an error; with this one the failed request
// just returns and the caller looks at its result.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // a window may vanish between two requests

// The title of `w`: _NET_WM_NAME (UTF-8) when set, else WM_NAME.
std::string window_title(Display* dpy, Window w, Atom net_wm_name, Atom utf8) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is given in 32-bit units, so up to 4096 bytes of title are read. Format 8 means
  // that the item count is a count of bytes.
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), items);
  }
  // Xlib may hand out a buffer even when the type or the format is not the wanted one, so it is
  // freed apart from the check above.
  if (data != nullptr) {
    XFree(data);
  }
  // The older property is taken byte for byte, with no conversion from its encoding.
  if (title.empty()) {
    XTextProperty text{};
    if (XGetWMName(dpy, w, &text) != 0 && text.value != nullptr) {
      title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
      XFree(text.value);
    }
  }
  return title;
}

// Watches the X server for the program's top-level window: the first moment one is mapped with a
// title beginning "Torvik", and the first moment it is mapped with exactly `full_title`.
class WindowWatch {
 public:
  explicit WindowWatch(std::string full_title) : full_title_(std::move(full_title)) {}

  // Polls every 2 ms until both are seen, `stop` is set or the time is up.
  void run(const std::atomic<bool>& stop, Clock::time_point until) {
    // The connection is opened, used and closed inside this call, so it belongs to the thread that
    // runs it. Without a display both times stay empty and the start counts as incomplete.
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
      return;
    }
    XSetErrorHandler(ignore_x_errors);
    const Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Window root = DefaultRootWindow(dpy);
    while (!stop && Clock::now() < until && (!mapped || !titled)) {
      Window root_out = 0, parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      // Only direct children of the root window are looked at, which is where top-level windows
      // are as long as no window manager puts them into frames of its own.
      if (XQueryTree(dpy, root, &root_out, &parent, &children, &n) != 0) {
        for (unsigned int i = 0; i < n; ++i) {
          XWindowAttributes a{};
          // IsViewable leaves out windows that exist but are not mapped yet; a window that has
          // vanished since the listing fails the first half.
          if (XGetWindowAttributes(dpy, children[i], &a) == 0 || a.map_state != IsViewable) {
            continue;
          }
          const std::string title = window_title(dpy, children[i], net_wm_name, utf8);
          // Read after the title has arrived, so the time includes the requests for it. A window
          // that appears with its full title gets the same moment for both marks.
          const auto now = Clock::now();
          if (!mapped && title.starts_with(kTitlePrefix)) {
            mapped = now;
          }
          if (!titled && title == full_title_) {
            titled = now;
          }
        }
        // The list belongs to the caller, and it is null when the root has no children.
        if (children != nullptr) {
          XFree(children);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(dpy);
  }

  std::optional<Clock::time_point> mapped;
  std::optional<Clock::time_point> titled;

 private:
  std::string full_title_;
};

bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // On the loopback address the answer comes at once, a refusal while nobody listens. The
  // connection is closed again without sending a byte, so the server sees an empty visit. If no
  // socket could be made, connect fails on the invalid descriptor and the result is false.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// `torvik` as a child: its data folder and HOME under `root`, standard output read by a thread of
// this object (to time the start record), standard error in root/torvik.err.
class Program {
 public:
  Program(const std::string& binary, const fs::path& root, const std::map<std::string, std::string>& pki) {
    // Builds the child's environment, connects its output to a pipe, spawns it and starts the
    // reader thread. A failure on the way leaves the process number at -1, which callers must
    // check before they measure.
    fs::create_directories(root / "home");
    std::map<std::string, std::string> set = host_env(pki);
    set["TORVIK_OPENSSL_DIR"] = pki.at("TORVIK_OPENSSL_DIR");
    set["XDG_DATA_HOME"] = root.string();
    set["HOME"] = (root / "home").string();
    // GSettings then keeps its values in memory and neither reads nor writes the user's own
    // settings.
    set["GSETTINGS_BACKEND"] = "memory";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view line(*e);
      // An inherited variable that is set here is left out, so that HOME, for example, appears
      // once. With two entries of one name it would depend on the reader which one counts.
      if (set.count(std::string(line.substr(0, line.find('=')))) == 0) {
        env.emplace_back(line);
      }
    }
    for (const auto& [k, v] : set) {
      env.push_back(k + "=" + v);
    }
    // The pointers lead into the strings of env, so env must not change from here until the spawn.
    std::vector<char*> envp;
    for (auto& e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int out[2];
    // With O_CLOEXEC both pipe ends close in the child when it starts the program; the copy made
    // as descriptor 1 does not carry the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    const std::string err = (root / "torvik.err").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Each start empties the file first, so after a failure it holds the messages of that start
    // only.
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = binary;
    char* argv[] = {program.data(), nullptr};
    // Taken just before the spawn, so creating the process and loading the binary are part of
    // every figure.
    started = Clock::now();
    const int rc = posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv, envp.data());
    // The parent must also close its write end, which happens next; otherwise the reader would
    // never see the end of the file and the join would wait forever.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      // A failed spawn leaves the number unspecified; -1 keeps stop() from sending a signal to
      // some other process.
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // Reads until the output ends, not just until the record is seen: a full pipe would block the
    // program in the middle of a measurement.
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        pending.append(buf, static_cast<std::size_t>(n));
        // The search covers everything kept so far, because the record may arrive split over two
        // reads.
        if (!start_record_seen_ && pending.find(kStartRecord) != std::string::npos) {
          // The time is stored before the flag, so whoever sees the flag set also gets the time.
          start_record_ = Clock::now();
          start_record_seen_ = true;
        }
        // The last 256 bytes are kept, more than the record's length, so a record that is cut by
        // the end of a read is still found after the trimming.
        if (pending.size() > 65536) {
          pending.erase(0, pending.size() - 256);
        }
      }
      ::close(fd);
    });
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    // The order matters: the reader ends only when the output is closed, so the program has to go
    // before the join.
    stop();
    if (reader_.joinable()) {
      reader_.join();
    }
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // More than a question: it collects the child once it has ended, keeps its status for stop() and
  // forgets the number, which the system may give to another process from then on.
  bool running() {
    if (pid_ <= 0) {
      return false;
    }
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return false;
    }
    return true;
  }

  // SIGTERM, SIGKILL after 10 s; the exit status, or 128 + the signal.
  int stop() {
    // When the program has ended by itself, or on a second call from the destructor, there is
    // nothing to signal and the saved status is returned.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (running() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The program ignored SIGTERM for 10 s. SIGKILL cannot be caught, so the wait without a time
      // limit does end, and the status becomes 137.
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = 128 + SIGKILL;
        pid_ = -1;
      }
    }
    return status_;
  }

  [[nodiscard]] std::optional<Clock::time_point> start_record() const {
    return start_record_seen_ ? std::optional(start_record_.load()) : std::nullopt;
  }

  // The zero point of all times measured for this start.
  Clock::time_point started;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::thread reader_;
  std::atomic<bool> start_record_seen_{false};
  std::atomic<Clock::time_point> start_record_{};
};

// Times are in milliseconds from the spawn; an empty one was not seen within the time limit or
// before the program ended.
struct StartTimes {
  std::optional<double> mapped, titled, record, connect, status;
  long rss_kib = -1;  // the program's VmRSS once all of the above were seen
  int web_processes = 0;
  long web_rss_kib = 0;
};

// Starts the program and waits (at most 60 s) for its window and its POS API; the program keeps running.
StartTimes start_and_time(Program& program, const std::string& full_title) {
  StartTimes t;
  // The window thread and the loop below share this limit, counted from the spawn and not from
  // this call.
  const auto until = program.started + std::chrono::seconds(60);
  std::atomic<bool> stop{false};
  WindowWatch watch(full_title);
  std::thread x([&] { watch.run(stop, until); });
  std::optional<Clock::time_point> connected, answered;
  while (Clock::now() < until && program.running()) {
    if (!connected && port_accepts(kPosPort)) {
      connected = Clock::now();
    }
    // The API is asked only after the port has accepted once, possibly in the same pass. Polling
    // makes both times upper bounds, late by the pause and by the length of the requests made
    // between.
    if (connected && !answered && get(kPosPort, "/api/v3/status").status == 200) {
      answered = Clock::now();
    }
    // The mapped time needs no check of its own: the full title begins with the prefix, so it is
    // set no later than the titled one.
    if (answered && watch.titled && program.start_record()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The watcher is ended and joined before its times are copied, so they can no longer change.
  stop = true;
  x.join();
  const auto rel = [&](const std::optional<Clock::time_point>& p) -> std::optional<double> {
    return p ? std::optional(ms_since(program.started, *p)) : std::nullopt;
  };
  t.mapped = rel(watch.mapped);
  t.titled = rel(watch.titled);
  t.record = rel(program.start_record());
  t.connect = rel(connected);
  t.status = rel(answered);
  // A program that has ended keeps -1 KiB and no web-view processes in its record.
  if (program.running()) {
    t.rss_kib = status_kib(program.pid(), "VmRSS");
    const auto web = descendants_of(program.pid());
    t.web_processes = web.count;
    t.web_rss_kib = web.rss_kib;
  }
  return t;
}

std::string fmt_ms(const std::optional<double>& v) { return v ? fmt::format("{:.0f}", *v) : std::string("-"); }

struct Spread {
  double min = 0, median = 0, max = 0;
};

// Needs at least one value. With an even number the median is the mean of the middle two: 10, 20,
// 40 and 90 give 30. The list is taken by value because it is sorted.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {v.front(), n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// Runs one counting query on the store, which the program may still have open: hence read-only,
// with up to 5 s of waiting for a lock. Any failure gives -1, which can never equal the number of
// sales and so fails the run.
long long store_count(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  // Also needed after a failed open, which can still hand out a handle; closing a null one does
  // nothing.
  sqlite3_close(db);
  return n;
}

// Printed beside the figures, because a loaded machine makes them slower.
std::string machine_line() {
  std::ifstream load("/proc/loadavg");
  std::string l1, l5, l15;
  load >> l1 >> l5 >> l15;
  return fmt::format("{} processors, load average {} {} {}", std::thread::hardware_concurrency(), l1, l5, l15);
}

int bench_startup(const fs::path& work, const std::map<std::string, std::string>& pki, int runs) {
  const fs::path root = work / "startup";
  // The warm-up has to find an empty folder; the counted starts then use the store that it made.
  fs::remove_all(root);
  bool ok = true;
  std::vector<StartTimes> counted;
  // Runs from 0 to runs inclusive: 10 runs are 11 starts, and number 0 is printed but not counted.
  for (int i = 0; i <= runs; ++i) {
    Program program(TORVIK_BINARY, root, pki);
    if (program.pid() <= 0) {
      fmt::print(stderr, "desktop-bench: torvik could not be started\n");
      return 1;
    }
    const StartTimes t = start_and_time(program, TORVIK_WINDOW_TITLE);
    // Stopped here and not left to the destructor, so that the exit status can be printed.
    const int status = program.stop();
    const bool complete = t.mapped && t.titled && t.record && t.connect && t.status;
    fmt::print(
        "desktop-bench: start {:2}{}: window mapped {} ms, titled {} ms, start record {} ms, port 8989 "
        "connect {} ms, GET /api/v3/status 200 {} ms; VmRSS {} KiB, {} web-view processes {} KiB; "
        "exit {}\n",
        i, i == 0 ? " (warm-up, empty folder)" : "", fmt_ms(t.mapped), fmt_ms(t.titled), fmt_ms(t.record),
        fmt_ms(t.connect), fmt_ms(t.status), t.rss_kib, t.web_processes, t.web_rss_kib, status);
    if (!complete) {
      // One incomplete start fails the whole bench, the warm-up included, but the remaining starts
      // still run and the table is made from the complete ones.
      ok = false;
      fmt::print("desktop-bench: FAILED: start {} did not show everything; torvik.err:\n{}\n", i,
                 read_file(root / "torvik.err"));
      continue;
    }
    if (i > 0) {
      counted.push_back(t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the web-view processes end too
  }
  // The spread below needs at least one value.
  if (counted.empty()) {
    return 1;
  }
  // The pick functions read the optional times without a check, which holds because only complete
  // starts were counted.
  const auto row = [&](const char* what, auto pick) {
    std::vector<double> v;
    for (const auto& t : counted) {
      v.push_back(pick(t));
    }
    const Spread s = spread(v);
    fmt::print("desktop-bench: | {} | {:.0f} | {:.0f} | {:.0f} |\n", what, s.min, s.median, s.max);
  };
  fmt::print("desktop-bench: {} counted starts on an existing data folder; {}\n", counted.size(), machine_line());
  fmt::print("desktop-bench: | from the spawn to | min ms | median ms | max ms |\n");
  fmt::print("desktop-bench: | --- | --- | --- | --- |\n");
  row("window mapped (title \"Torvik…\")", [](const StartTimes& t) { return *t.mapped; });
  row("window titled \"" TORVIK_WINDOW_TITLE "\"", [](const StartTimes& t) { return *t.titled; });
  row("start record on standard output", [](const StartTimes& t) { return *t.record; });
  row("connect() to 127.0.0.1:8989", [](const StartTimes& t) { return *t.connect; });
  row("GET /api/v3/status answers 200", [](const StartTimes& t) { return *t.status; });
  row("VmRSS once started (MiB)", [](const StartTimes& t) { return static_cast<double>(t.rss_kib) / 1024.0; });
  fs::remove_all(root);
  return ok ? 0 : 1;
}

int bench_memory(const fs::path& work, const std::map<std::string, std::string>& pki, const SimControl& sim,
                 int invoices) {
  const fs::path root = work / "memory";
  fs::remove_all(root);
  // The simulator's counter does not begin at zero for this bench, so only its growth from here to
  // the end is compared with the sales.
  const long total_before = std::atol(sim.status()["total"].c_str());
  Program program(TORVIK_BINARY, root, pki);
  if (program.pid() <= 0) {
    fmt::print(stderr, "desktop-bench: torvik could not be started\n");
    return 1;
  }
  const StartTimes t = start_and_time(program, TORVIK_WINDOW_TITLE);
  if (!t.status || !t.titled) {
    fmt::print("desktop-bench: FAILED: torvik did not start; torvik.err:\n{}\n", read_file(root / "torvik.err"));
    return 1;
  }
  // The page's own start-up (web-view processes, first paint, first status read) before the first figure.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const pid_t pid = program.pid();
  struct Sample {
    long invoices;
    long rss, hwm;
    Descendants web;
    double seconds;
  };
  std::vector<Sample> samples;
  // Each sample is taken between two sales, while no request of this bench is under way.
  const auto sample = [&](long n, double seconds) {
    samples.push_back({n, status_kib(pid, "VmRSS"), status_kib(pid, "VmHWM"), descendants_of(pid), seconds});
  };
  // The base line, before the PIN and the first signature.
  sample(0, 0);

  const auto pin = post(kPosPort, "/api/v3/pin", kPin);
  // The body is compared as raw JSON, quotes included.
  if (pin.status != 200 || pin.body != "\"0100\"") {
    fmt::print("desktop-bench: FAILED: PIN answer {} {}{}\n", pin.status, pin.body, pin.error);
    return 1;
  }
  long answered = 0, refused = 0;
  std::string first_refusal;
  const auto from = Clock::now();
  for (long n = 1; n <= invoices; ++n) {
    // Every sale has a RequestId of its own and waits for the answer to the one before, so the
    // rate is that of a single client.
    const auto r = post(kPosPort, "/api/v3/invoices", kSale,
                        {{"Content-Type", "application/json"}, {"RequestId", fmt::format("desktop-bench-{}", n)}});
    // The opening quote after the colon is part of the match, so a null number counts as refused
    // even with status 200.
    if (r.status == 200 && r.body.find("\"invoiceNumber\":\"") != std::string::npos) {
      ++answered;
    } else {
      ++refused;
      if (first_refusal.empty()) {
        first_refusal = fmt::format("{} {}{}", r.status, r.body.substr(0, 300), r.error);
      }
    }
    // 1000 sales give rows at 0, 100, 500 and 1000; with 700 the last row is the one at 500.
    if (n == 100 || n % 500 == 0) {
      sample(n, std::chrono::duration<double>(Clock::now() - from).count());
    }
  }
  // The time spent on taking the samples is included, in the rate as well.
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  // Counted before the program is stopped, so the rows are those it has committed while running.
  const long long rows = store_count(root / "rs.torvik.app" / "lpfr" / "lpfr.db", "SELECT COUNT(*) FROM invoices");
  const long card_total = std::atol(sim.status()["total"].c_str()) - total_before;
  const int status = program.stop();

  fmt::print("desktop-bench: {} sales in {:.1f} s: {:.1f} sales/s, {:.1f} ms each; {} answered, {} refused{}\n",
             invoices, seconds, static_cast<double>(invoices) / seconds, 1000.0 * seconds / static_cast<double>(invoices),
             answered, refused, first_refusal.empty() ? "" : " (first: " + first_refusal + ")");
  fmt::print("desktop-bench: invoices rows {}, signatures counted by the card {}; torvik exit {}; {}\n", rows,
             card_total, status, machine_line());
  fmt::print("desktop-bench: | sales signed | at s | torvik VmRSS MiB | torvik VmHWM MiB | web-view processes | "
             "their RSS MiB |\n");
  fmt::print("desktop-bench: | --- | --- | --- | --- | --- | --- |\n");
  for (const auto& s : samples) {
    fmt::print("desktop-bench: | {} | {:.1f} | {:.1f} | {:.1f} | {} | {:.1f} |\n", s.invoices, s.seconds,
               static_cast<double>(s.rss) / 1024.0, static_cast<double>(s.hwm) / 1024.0, s.web.count,
               static_cast<double>(s.web.rss_kib) / 1024.0);
  }
  // Three separate counts must agree: answers to the client, rows in the store and signatures on
  // the card. A sale signed twice, for example, gives 1001 signatures for 1000 sales.
  const bool ok = answered == invoices && rows == invoices && card_total == invoices;
  if (!ok) {
    fmt::print("desktop-bench: FAILED: every sale answered once, stored once and signed once\n");
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int runs = 10;
  int invoices = 1000;
  // The bound guarantees a value after each option; an option in last place without one is
  // ignored, and so are unknown words.
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--runs") {
      // Text that is not a number reads as 0 and becomes 1 run.
      runs = std::clamp(std::atoi(argv[i + 1]), 1, 100);
    } else if (std::string_view(argv[i]) == "--invoices") {
      // At least 100, so that the first sample after the base line is always reached.
      invoices = std::clamp(std::atoi(argv[i + 1]), 100, 100000);
    }
  }
  if (mode != "startup" && mode != "memory") {
    fmt::print(stderr, "usage: shell_desktop_bench startup [--runs N] | memory [--invoices N]\n");
    return 2;
  }
  // Kept until main returns, because both benches talk to these services and pki refers into them.
  const auto services = CardAndTaxcore::start(fs::path(TORVIK_TEST_PKI_DIR) / "card");
  if (!services) {
    // Nothing to measure against is not a failure, so the status stays 0.
    fmt::print("desktop-bench: TORVIK_CARD_SIM_CONTROL is not set (run inside tools/isolated); skipped\n");
    return 0;
  }
  if (!services->failure().empty()) {
    fmt::print(stderr, "desktop-bench: {}\n", services->failure());
    return 1;
  }
  const auto& pki = services->pki();

  torvik::app::testing::XvfbEnvironment display;  // DISPLAY when set, else an Xvfb of this bench
  // Must come before a program is started: the child inherits DISPLAY from this process, and the
  // window watcher opens the same display.
  display.SetUp();
  std::string tmpl = (fs::temp_directory_path() / "torvik-desktop-bench-XXXXXX").string();
  // Stays 1 when there is no display or the folder cannot be made.
  int rc = 1;
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr, "desktop-bench: no display\n");
  } else if (::mkdtemp(tmpl.data()) != nullptr) {
    // mkdtemp has replaced the X letters in the string itself, so it now names the new folder.
    rc = mode == "startup" ? bench_startup(tmpl, pki, runs) : bench_memory(tmpl, pki, services->sim(), invoices);
    std::error_code ec;
    // The error code form does not throw, so a leftover file changes neither the result nor the
    // tear-down below. It also removes what a bench left behind when it returned early.
    fs::remove_all(tmpl, ec);
  }
  display.TearDown();
  fmt::print("desktop-bench: {}\n", rc == 0 ? "done" : "FAILED");
  return rc;
}
