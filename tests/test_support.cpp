#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

RunResult RunMelsep(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  const std::string outPath =
      options.stdoutPath.empty() ? dir + "/../stdout" : options.stdoutPath;
  const std::string errPath = dir + "/../stderr";
  std::vector<std::string> argv;
  if (const char* wrapper = std::getenv("MELSEP_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) {
      argv.push_back(word);
    }
  }
  argv.push_back(MELSEP_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& arg : argv) {
    argp.push_back(arg.data());
  }
  argp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(argp[0], argp.data());
    _exit(127);
  }
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(options.timeoutSeconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!result.timedOut && WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = options.stdoutPath.empty() ? Slurp(outPath) : "";
  result.err = Slurp(errPath);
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
