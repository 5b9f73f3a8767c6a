#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "melsep-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = pattern;
  std::filesystem::create_directory(Work());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void WriteFile(const std::string& path, const d88::Bytes& bytes) {
  if (!d88::WriteBytes(path, bytes)) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

d88::Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return d88::Bytes(std::istreambuf_iterator<char>(in),
                    std::istreambuf_iterator<char>());
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string MusicFileName(std::size_t k) {
  return (k < 10 ? "MUS0" : "MUS") + std::to_string(k);
}

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

namespace {

// The argument vector of a melsep run, through MELSEP_TEST_WRAPPER.
std::vector<std::string> CommandLine(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (const char* wrapper = std::getenv("MELSEP_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) {
      argv.push_back(word);
    }
  }
  argv.push_back(MELSEP_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

[[noreturn]] void Exec(std::vector<std::string>& argv) {
  std::vector<char*> argp;
  for (std::string& arg : argv) {
    argp.push_back(arg.data());
  }
  argp.push_back(nullptr);
  execvp(argp[0], argp.data());
  _exit(127);
}

// Waits for `child` until the time-out, then kills it.
void Await(pid_t child, int timeoutSeconds, RunResult* result,
           const std::function<void()>& whileWaiting = nullptr) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result->timedOut = true;
      break;
    }
    if (whileWaiting) {
      whileWaiting();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!result->timedOut && WIFEXITED(status)) {
    result->exited = true;
    result->status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signal = WTERMSIG(status);
  }
}

}  // namespace

RunResult RunMelsep(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  // Names of their own, so that runs at the same time keep apart.
  static std::atomic<int> runs{0};
  const std::string tag =
      std::to_string(getpid()) + "-" + std::to_string(runs.fetch_add(1));
  const std::string outPath = options.stdoutPath.empty()
                                  ? dir + "/../stdout-" + tag
                                  : options.stdoutPath;
  const std::string errPath = dir + "/../stderr-" + tag;
  std::vector<std::string> argv = options.wrapper;
  const std::vector<std::string> command = CommandLine(args);
  argv.insert(argv.end(), command.begin(), command.end());

  const pid_t child = fork();
  if (child == 0) {
    const int in = open(options.stdinPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        options.mergeOutput
            ? out
            : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.asNobody && geteuid() == 0 &&
        (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    Exec(argv);
  }
  RunResult result;
  Await(child, options.timeoutSeconds, &result);
  result.out = options.stdoutPath.empty() ? Slurp(outPath) : "";
  result.err = options.mergeOutput ? "" : Slurp(errPath);
  unlink(errPath.c_str());
  if (options.stdoutPath.empty()) {
    unlink(outPath.c_str());
  }
  return result;
}

RunResult RunMelsepInTerminal(const std::string& dir,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& environment) {
  std::vector<std::string> argv = CommandLine(args);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    for (const std::string& setting : environment) {
      putenv(const_cast<char*>(setting.c_str()));
    }
    if (chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    Exec(argv);
  }
  RunResult result;
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return result;
  }
  const auto drain = [&] {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 1) > 0) {
      char chunk[4096];
      const ssize_t got = read(terminal, chunk, sizeof chunk);
      if (got > 0) {
        result.out.append(chunk, static_cast<std::size_t>(got));
      }
    }
  };
  Await(child, 60, &result, drain);
  // What the child wrote just before it ended.
  for (int k = 0; k < 100; ++k) {
    pollfd ready{terminal, POLLIN, 0};
    char chunk[4096];
    ssize_t got = 0;
    if (poll(&ready, 1, 0) <= 0 ||
        (got = read(terminal, chunk, sizeof chunk)) <= 0) {
      break;
    }
    result.out.append(chunk, static_cast<std::size_t>(got));
  }
  close(terminal);
  return result;
}

::testing::AssertionResult SameBytes(const d88::Bytes& expected,
                                     const d88::Bytes& actual) {
  const std::size_t common = std::min(expected.size(), actual.size());
  const auto mismatch = std::mismatch(
      expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(common),
      actual.begin());
  const auto offset =
      static_cast<std::size_t>(mismatch.first - expected.begin());
  if (offset == common && expected.size() == actual.size()) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  if (offset < common) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "first difference at offset %zu (0x%zX): expected 0x%02X, "
                  "got 0x%02X",
                  offset, offset, expected[offset], actual[offset]);
    failure << text << "; ";
  }
  return failure << "sizes " << expected.size() << " expected, "
                 << actual.size() << " got";
}

}  // namespace testsupport
