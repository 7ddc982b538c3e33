// morvalen-bench: a closed-loop load generator for the Morvalen protocol.
//
// Each scenario runs with N connections, each strictly request/reply, first against the server
// and then against the baseline server (morvalen-baseline), alternating, for a number of rounds.
// A run has a warm-up, which is not counted, and then lasts a given time or a given number of
// requests, whichever ends first. Output: one table line and one CSV line per scenario and
// connection count, with requests per second, latency percentiles and the ratio
// server/baseline. Only ratios measured side by side mean anything on a shared machine.
//
// With --tls PORT, the first column is the same server over TLS on PORT and the second its plain
// port: the ratio is the cost of TLS (the certificate must name 127.0.0.1; --ca-file names its
// CA when the system does not trust it).
//
// Other modes: --burst (connections opened at once: how long the slowest took to connect and
// log in) and --idle-memory (resident memory of the servers with idle logged-in connections).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_names.h"
#include "platform/tls_channel.h"

namespace morvalen::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int server_port = 0;
  int baseline_port = 0;
  int server_pid = 0;
  int baseline_pid = 0;
  std::string drive;  // host directory of the server's drive C (for the listing directory)
  std::vector<int> connections = {1, 8, 50, 127};
  std::vector<std::string> scenarios = {"connect", "small",   "size", "read16", "read4k",
                                        "read64k", "write16", "mix",  "list"};
  double seconds = 1.0;
  double warmup = 0.3;
  long max_requests = 2000000;
  int rounds = 1;
  std::string csv;
  std::string label = "default";
  bool burst = false;
  bool idle_memory = false;
  int burst_count = 127;
  int tls_port = 0;  // the server's TLS port: compare TLS with plain TCP
  std::string ca_file;
};

// Connections to this port speak TLS, trusting this CA file (the system's when empty).
int tls_port = 0;
std::string tls_ca_file;

// One blocking client connection with a line reader.
class Connection {
 public:
  bool Open(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int yes = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    timeval limit{30, 0};  // a stuck server ends the run instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (port != tls_port) return true;
    std::string error;
    tls_ = platform::TlsChannel::Connect(platform::UniqueFd(std::exchange(fd_, -1)), tls_ca_file,
                                         "127.0.0.1", error);
    if (!tls_) std::fprintf(stderr, "morvalen-bench: TLS: %s\n", error.c_str());
    return tls_ != nullptr;
  }
  ~Connection() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    tls_.reset();
    buffer_.clear();
    start_ = 0;
  }
  bool Send(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = tls_ ? tls_->Send(std::span<const char>(line).subspan(done))
                             : send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next line without its CR LF; false on end or error.
  bool ReadLine(std::string& line) {
    for (;;) {
      const std::size_t end = buffer_.find('\n', start_);
      if (end != std::string::npos) {
        std::size_t stop = end;
        if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
        line.assign(buffer_, start_, stop - start_);
        start_ = end + 1;
        if (start_ == buffer_.size()) {
          buffer_.clear();
          start_ = 0;
        }
        return true;
      }
      char chunk[65536];
      const ssize_t n = tls_ ? tls_->Receive(chunk) : recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Sends a line and checks that the reply starts with '+'.
  bool Ask(const std::string& line, std::string& reply) {
    return Send(line + "\n") && ReadLine(reply) && !reply.empty() && reply[0] == '+';
  }
  bool Ask(const std::string& line) {
    std::string reply;
    return Ask(line, reply);
  }

 private:
  int fd_ = -1;
  std::unique_ptr<platform::TlsChannel> tls_;
  std::string buffer_;
  std::size_t start_ = 0;
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 0xF];
  }
  return text;
}

bool OpenAndLogIn(Connection& connection, int port) {
  std::string greeting;
  return connection.Open(port) && connection.ReadLine(greeting) && greeting == "+" &&
         connection.Ask("P");
}

// A scenario: how to prepare a logged-in connection and what one request is, for each target.
struct Scenario {
  std::string name;
  std::string title;
  bool logged_in = true;  // false: the request itself connects and logs in
  // Prepares connection `index` (already logged in when logged_in).
  std::function<bool(Connection&, bool baseline, int index)> prepare;
  // One request; `random` is the connection's own generator.
  std::function<bool(Connection&, bool baseline, int index, std::mt19937& random)> request;
};

const std::size_t kSizes[] = {16, 4096, 65536};

// The list scenario's request: the directory of 1000 files that PrepareServer makes on drive C.
constexpr const char* kListRequest = "LC:/bench/list/";

// A W line of 16 printable bytes that differ from write to write, so that no write can be
// skipped as unchanged.
std::string WriteLine(std::mt19937& random) {
  std::string value = PlainValue(16);
  for (int i = 0; i < 6; ++i) value[i] = static_cast<char>('a' + random() % 26);
  return "W" + Hex(value);
}

bool SelectValue(Connection& c, const std::string& file, const std::string& key) {
  return c.Ask("F" + file) && c.Ask("ABench") && c.Ask("K" + key);
}

bool ReadValue(Connection& c, bool baseline, std::size_t size) {
  std::string reply;
  return c.Ask(baseline ? "V" + std::to_string(size) : "V", reply) && reply.size() == 1 + 2 * size;
}

std::vector<Scenario> MakeScenarios() {
  std::vector<Scenario> list;
  auto nothing = [](Connection&, bool, int) { return true; };
  // Its request (open, greeting, P, Q) needs the port: Run makes it.
  list.push_back({"connect", "connect+greeting+login+Q", false, nothing, {}});
  list.push_back({"small", "A (small command)", true, nothing,
                  [](Connection& c, bool, int, std::mt19937&) { return c.Ask("ABench"); }});
  list.push_back(
      {"size", "S of a 16-byte value", true,
       [](Connection& c, bool, int) { return SelectValue(c, "C:/bench/values.ini", "V16"); },
       [](Connection& c, bool baseline, int, std::mt19937&) {
         std::string reply;
         // "+10": the baseline answers with a line of the same length
         return c.Ask(baseline ? "V1" : "S", reply) && reply.size() == 3;
       }});
  const char* names[] = {"read16", "read4k", "read64k"};
  const char* titles[] = {"V of 16 bytes", "V of 4 KiB", "V of 64 KiB"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t size = kSizes[i];
    list.push_back({names[i], titles[i], true,
                    [size](Connection& c, bool, int) {
                      return SelectValue(c, "C:/bench/values.ini", "V" + std::to_string(size));
                    },
                    [size](Connection& c, bool baseline, int, std::mt19937&) {
                      return ReadValue(c, baseline, size);
                    }});
  }
  list.push_back(
      {"write16", "W of 16 bytes (durable)", true,
       [](Connection& c, bool, int index) {
         return SelectValue(c, "C:/bench/w" + std::to_string(index) + ".ini", "Value");
       },
       [](Connection& c, bool, int, std::mt19937& random) { return c.Ask(WriteLine(random)); }});
  list.push_back({"mix", "90/10 V/W, 100 keys in 10 files (F, K, V or W)", true,
                  [](Connection& c, bool, int) { return c.Ask("ABench"); },
                  [](Connection& c, bool baseline, int, std::mt19937& random) {
                    const unsigned key = random() % 100;
                    if (!c.Ask("FC:/bench/mix" + std::to_string(key / 10) + ".ini") ||
                        !c.Ask("KV" + std::to_string(key % 10)))
                      return false;
                    if (random() % 10 == 0) return c.Ask(WriteLine(random));
                    return ReadValue(c, baseline, 16);
                  }});
  list.push_back({"list", "L of a 1000-entry directory", true, nothing,
                  [](Connection& c, bool, int, std::mt19937&) {
                    std::string line;
                    if (!c.Send(std::string(kListRequest) + "\n") || !c.ReadLine(line) ||
                        line != "+")
                      return false;
                    std::size_t entries = 0;
                    while (c.ReadLine(line)) {
                      if (line.empty()) return entries == 1001;
                      ++entries;
                    }
                    return false;
                  }});
  return list;
}

// Values and files the scenarios read, written once through the server.
bool PrepareServer(const Options& options) {
  Connection s;
  if (!OpenAndLogIn(s, options.server_port)) return false;
  s.Ask("MC:/bench");  // refused when it exists already
  if (!SelectValue(s, "C:/bench/values.ini", "V16")) return false;
  for (std::size_t size : kSizes) {
    if (!s.Ask("KV" + std::to_string(size)) || !s.Ask("W" + Hex(PlainValue(size)))) return false;
  }
  for (int file = 0; file < 10; ++file) {
    if (!s.Ask("FC:/bench/mix" + std::to_string(file) + ".ini")) return false;
    for (int key = 0; key < 10; ++key) {
      if (!s.Ask("KV" + std::to_string(key)) || !s.Ask("W" + Hex(PlainValue(16)))) return false;
    }
  }
  if (!options.drive.empty()) {
    const std::string dir = options.drive + "/bench/list";
    mkdir(dir.c_str(), 0755);
    for (std::size_t i = 0; i < 1000; ++i) std::ofstream(dir + "/" + ListingName(i)) << "";
  }
  if (!s.Ask("Q")) return false;
  // The server caches a parsed file only once its last change is a few seconds old (a change
  // within one timestamp tick could otherwise go unseen): the read scenarios measure files that
  // have settled, as files that are read again and again usually have.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  return true;
}

// The lines of the list scenario's reply from `port`, the final empty line included; empty when
// the listing could not be read.
std::vector<std::string> ListingLines(int port) {
  Connection c;
  std::vector<std::string> lines;
  if (!OpenAndLogIn(c, port) || !c.Send(std::string(kListRequest) + "\n")) return {};
  std::string line;
  while (c.ReadLine(line)) {
    lines.push_back(line);
    if (line.empty() || (lines.size() == 1 && line != "+")) return lines;
  }
  return {};
}

// The list scenario compares like with like only when the baseline sends the server's lines.
bool SameListing(const Options& options) {
  const std::vector<std::string> server = ListingLines(options.server_port);
  const std::vector<std::string> baseline = ListingLines(options.baseline_port);
  if (!server.empty() && server == baseline) return true;
  std::fprintf(stderr,
               "morvalen-bench: the baseline's listing (%zu lines) differs from the server's "
               "(%zu lines)\n",
               baseline.size(), server.size());
  return false;
}

struct RunResult {
  double per_second = 0;
  double p50_us = 0, p99_us = 0, p999_us = 0;
  long requests = 0;
  long failures = 0;
};

double Percentile(std::vector<std::uint32_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  const std::size_t index =
      std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()));
  return sorted[index] / 1000.0;
}

RunResult Run(const Options& options, const Scenario& scenario, int port, bool baseline, int n) {
  std::vector<std::vector<std::uint32_t>> latencies(n);  // nanoseconds
  std::vector<Clock::time_point> finished(n);
  std::atomic<long> failures{0};
  std::atomic<Clock::time_point> warm_end{};
  std::barrier start(n + 1);
  const long per_connection = std::max(1L, options.max_requests / n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      Connection c;
      std::mt19937 random(static_cast<unsigned>(i) * 7919u + 1);
      bool ok = !scenario.logged_in || (OpenAndLogIn(c, port) && scenario.prepare(c, baseline, i));
      auto one = [&] {
        if (!scenario.logged_in) {
          c.Close();
          return OpenAndLogIn(c, port) && c.Ask("Q");
        }
        return scenario.request(c, baseline, i, random);
      };
      start.arrive_and_wait();
      const Clock::time_point warm = warm_end.load();
      const Clock::time_point end = warm + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(options.seconds));
      while (ok && Clock::now() < warm) ok = one();
      auto& mine = latencies[i];
      mine.reserve(static_cast<std::size_t>(std::min(per_connection, 1L << 20)));
      while (ok && static_cast<long>(mine.size()) < per_connection) {
        const Clock::time_point before = Clock::now();
        if (before >= end) break;
        ok = one();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before);
        if (ok)
          mine.push_back(static_cast<std::uint32_t>(std::min<long long>(ns.count(), 0xFFFFFFFFll)));
      }
      if (!ok) ++failures;
      finished[i] = Clock::now();
    });
  }
  warm_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(options.warmup));
  start.arrive_and_wait();
  for (auto& t : threads) t.join();
  RunResult result;
  std::vector<std::uint32_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Clock::time_point last = warm_end.load();
  for (auto& f : finished) last = std::max(last, f);
  const double span = std::chrono::duration<double>(last - warm_end.load()).count();
  result.requests = static_cast<long>(all.size());
  result.per_second = span > 0 ? all.size() / span : 0;
  result.p50_us = Percentile(all, 0.50);
  result.p99_us = Percentile(all, 0.99);
  result.p999_us = Percentile(all, 0.999);
  result.failures = failures;
  return result;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  return parts;
}

long ResidentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int IdleMemory(const Options& options) {
  const long server_before = ResidentKiB(options.server_pid);
  const long baseline_before = options.baseline_pid ? ResidentKiB(options.baseline_pid) : -1;
  std::vector<std::unique_ptr<Connection>> server, baseline;
  for (int i = 0; i < options.burst_count; ++i) {
    server.push_back(std::make_unique<Connection>());
    if (!OpenAndLogIn(*server.back(), options.server_port)) {
      std::fprintf(stderr, "idle-memory: connection %d failed\n", i);
      return 1;
    }
    if (options.baseline_port) {
      baseline.push_back(std::make_unique<Connection>());
      if (!OpenAndLogIn(*baseline.back(), options.baseline_port)) return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("idle-memory,server,%d,%ld,%ld\n", options.burst_count, server_before,
              ResidentKiB(options.server_pid));
  if (options.baseline_pid) {
    std::printf("idle-memory,baseline,%d,%ld,%ld\n", options.burst_count, baseline_before,
                ResidentKiB(options.baseline_pid));
  }
  return 0;
}

int Burst(const Options& options) {
  const int n = options.burst_count;
  std::vector<double> took(n, -1);
  std::atomic<int> refused{0}, no_login{0};  // connect failed; no greeting or login in 30 s
  std::barrier start(n + 1);
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < n; ++i) connections.push_back(std::make_unique<Connection>());
  Clock::time_point begin;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      Connection& c = *connections[i];
      std::string greeting;
      if (!c.Open(options.server_port)) {
        ++refused;
      } else if (!c.ReadLine(greeting) || greeting != "+" || !c.Ask("P")) {
        ++no_login;
      } else {
        took[i] = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      }
    });
  }
  begin = Clock::now();
  start.arrive_and_wait();
  for (auto& t : threads) t.join();
  int failed = 0;
  std::vector<double> done;
  for (double t : took) {
    if (t < 0) {
      ++failed;
    } else {
      done.push_back(t);
    }
  }
  std::sort(done.begin(), done.end());
  const double slowest = done.empty() ? 0 : done.back();
  const double median = done.empty() ? 0 : done[done.size() / 2];
  std::printf("burst,%s,%d,%.1f,%.1f,%d,%d,%d\n", options.label.c_str(), n, slowest, median, failed,
              refused.load(), no_login.load());
  return failed == 0 ? 0 : 1;
}

int Main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "morvalen-bench: %s needs a value\n", option.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (option == "--server-port")
      options.server_port = std::atoi(value().c_str());
    else if (option == "--baseline-port")
      options.baseline_port = std::atoi(value().c_str());
    else if (option == "--server-pid")
      options.server_pid = std::atoi(value().c_str());
    else if (option == "--baseline-pid")
      options.baseline_pid = std::atoi(value().c_str());
    else if (option == "--drive")
      options.drive = value();
    else if (option == "--connections") {
      options.connections.clear();
      for (auto& part : Split(value())) options.connections.push_back(std::atoi(part.c_str()));
    } else if (option == "--scenarios")
      options.scenarios = Split(value());
    else if (option == "--seconds")
      options.seconds = std::atof(value().c_str());
    else if (option == "--warmup")
      options.warmup = std::atof(value().c_str());
    else if (option == "--max-requests")
      options.max_requests = std::atol(value().c_str());
    else if (option == "--rounds")
      options.rounds = std::atoi(value().c_str());
    else if (option == "--csv")
      options.csv = value();
    else if (option == "--label")
      options.label = value();
    else if (option == "--count")
      options.burst_count = std::atoi(value().c_str());
    else if (option == "--burst")
      options.burst = true;
    else if (option == "--idle-memory")
      options.idle_memory = true;
    else if (option == "--tls")
      options.tls_port = std::atoi(value().c_str());
    else if (option == "--ca-file")
      options.ca_file = value();
    else {
      options.server_port = 0;
      break;
    }
  }
  if (options.server_port == 0) {
    {
      std::fprintf(stderr,
                   "usage: morvalen-bench --server-port N [--baseline-port N] [--drive DIR]\n"
                   "  [--connections 1,8,50,127] [--scenarios a,b] [--seconds S] [--warmup S]\n"
                   "  [--max-requests N] [--rounds N] [--csv FILE] [--tls PORT [--ca-file F]]\n"
                   "  | --burst [--count N] [--label TEXT]\n"
                   "  | --idle-memory --server-pid N [--baseline-port N --baseline-pid N]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);  // TLS writes are plain writes underneath
  tls_port = options.tls_port;
  tls_ca_file = options.ca_file;
  if (options.burst) return Burst(options);
  if (options.idle_memory) return IdleMemory(options);
  if (!PrepareServer(options)) {
    std::fprintf(stderr, "morvalen-bench: could not prepare the server's values\n");
    return 1;
  }
  const bool listing = std::find(options.scenarios.begin(), options.scenarios.end(), "list") !=
                       options.scenarios.end();
  if (listing && options.baseline_port && !options.tls_port && !SameListing(options)) return 1;
  std::FILE* csv = options.csv.empty() ? nullptr : std::fopen(options.csv.c_str(), "w");
  if (csv) {
    std::fprintf(csv,
                 "scenario,connections,server_rps,server_p50_us,server_p99_us,server_p999_us,"
                 "baseline_rps,baseline_p50_us,baseline_p99_us,baseline_p999_us,ratio,failures\n");
  }
  std::printf("%-9s %5s | %10s %8s %8s %8s | %10s %8s %8s %8s | %6s\n", "scenario", "conns",
              "server/s", "p50 us", "p99 us", "p99.9 us", "base/s", "p50 us", "p99 us", "p99.9 us",
              "ratio");
  if (options.tls_port) {
    std::printf("server = TLS on port %d, base = plain TCP on port %d\n", options.tls_port,
                options.server_port);
  }
  int status = 0;
  for (const Scenario& scenario : MakeScenarios()) {
    if (std::find(options.scenarios.begin(), options.scenarios.end(), scenario.name) ==
        options.scenarios.end())
      continue;
    for (int n : options.connections) {
      RunResult server, baseline;
      std::vector<RunResult> server_rounds, baseline_rounds;
      for (int round = 0; round < options.rounds; ++round) {
        if (options.tls_port) {
          // The same server, over TLS and then plain: the second column is plain TCP.
          server_rounds.push_back(Run(options, scenario, options.tls_port, false, n));
          baseline_rounds.push_back(Run(options, scenario, options.server_port, false, n));
        } else {
          server_rounds.push_back(Run(options, scenario, options.server_port, false, n));
        }
        if (options.baseline_port && !options.tls_port) {
          baseline_rounds.push_back(Run(options, scenario, options.baseline_port, true, n));
        }
      }
      // The median round of each, by throughput.
      auto median = [](std::vector<RunResult> rounds) {
        if (rounds.empty()) return RunResult{};
        std::sort(rounds.begin(), rounds.end(), [](const RunResult& a, const RunResult& b) {
          return a.per_second < b.per_second;
        });
        long failures = 0;
        for (auto& r : rounds) failures += r.failures;
        RunResult m = rounds[rounds.size() / 2];
        m.failures = failures;
        return m;
      };
      server = median(server_rounds);
      baseline = median(baseline_rounds);
      const long failures = server.failures + baseline.failures;
      if (failures) status = 1;
      const double ratio = baseline.per_second > 0 ? server.per_second / baseline.per_second : 0;
      std::printf("%-9s %5d | %10.0f %8.1f %8.1f %8.1f | %10.0f %8.1f %8.1f %8.1f | %6.2f%s\n",
                  scenario.name.c_str(), n, server.per_second, server.p50_us, server.p99_us,
                  server.p999_us, baseline.per_second, baseline.p50_us, baseline.p99_us,
                  baseline.p999_us, ratio, failures ? "  FAILURES" : "");
      std::fflush(stdout);
      if (csv) {
        std::fprintf(csv, "%s,%d,%.0f,%.1f,%.1f,%.1f,%.0f,%.1f,%.1f,%.1f,%.3f,%ld\n",
                     scenario.name.c_str(), n, server.per_second, server.p50_us, server.p99_us,
                     server.p999_us, baseline.per_second, baseline.p50_us, baseline.p99_us,
                     baseline.p999_us, ratio, failures);
      }
    }
  }
  if (csv) std::fclose(csv);
  return status;
}

}  // namespace
}  // namespace morvalen::bench

int main(int argc, char** argv) { return morvalen::bench::Main(argc, argv); }
