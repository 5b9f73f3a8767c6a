// Running melsep, and making what a test folder needs, through POSIX.
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "test_support.h"

namespace testsupport {

namespace {

// The tester's locale must not change what melsep says.
void SetEnvironment(const std::vector<std::string>& settings) {
  // The clearing comes first, so a setting that names one of these variables still takes effect in
  // the loop below.
  for (const char* name :
       {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG", "LOCPATH"}) {
    unsetenv(name);
  }
  for (const std::string& setting : settings) {
    // putenv keeps the pointer itself, not a copy, so the strings must live until the exec. They
    // do: the caller's vector is not touched in between.
    putenv(const_cast<char*>(setting.c_str()));
  }
}

// Does not return: the process becomes the command, or ends with status 127. execvp looks a name
// without a slash up in PATH, so a wrapper can be given by its bare name.
[[noreturn]] void Exec(std::vector<std::string>& argv) {
  std::vector<char*> argp;
  for (std::string& arg : argv) {
    argp.push_back(arg.data());
  }
  argp.push_back(nullptr);
  execvp(argp[0], argp.data());
  // _exit skips the atexit handlers copied by fork; one of them would remove the folder that
  // ReachableBinary made while the parent still needs it.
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
      // Reaps the killed child and fills in `status`, so a run killed here has timedOut set,
      // signal 9 and `exited` left as it was.
      waitpid(child, &status, 0);
      result->timedOut = true;
      break;
    }
    // The callback takes the place of the sleep, so it must pause by itself or this loop spins;
    // the terminal's `drain` does so with a 1 ms poll.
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

// melsep where any user can run it: the checkout may lie in a folder that
// only its owner can enter. Made once, removed at exit.
std::string ReachableBinary() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the six X's, so `folder` holds the real path afterwards.
    std::string folder =
        (fs::temp_directory_path() / "melsep-binary-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
      return std::string(MelsepBinary());
    }
    const std::string copy = folder + "/melsep";
    fs::copy_file(MelsepBinary(), copy);
    // mkdtemp makes a folder that only its owner can enter; this opens it to other users.
    chmod(folder.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    // atexit takes a plain function, which cannot capture, hence the static. Built before the
    // handler is registered, it is destroyed only after the handler has run.
    static const std::string removed = folder;
    std::atexit([] { fs::remove_all(removed); });
    return copy;
  }();
  return path;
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
  std::vector<std::string> command = CommandLine(args);
  if (options.asNobody && geteuid() == 0) {
    std::replace(command.begin(), command.end(), std::string(MelsepBinary()),
                 ReachableBinary());
  }
  argv.insert(argv.end(), command.begin(), command.end());

  int feed[2] = {-1, -1};
  const bool piped = options.stdinPath.empty();
  if (piped && pipe(feed) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  int gone[2] = {-1, -1};
  if (options.closedPipeOutput && pipe(gone) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  close(gone[0]);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    if (piped) {
      close(feed[1]);
    }
    const int in = piped ? feed[0] : open(options.stdinPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        options.mergeOutput
            ? out
            : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    const auto bytes = static_cast<rlim_t>(
        options.fileSizeLimit >= 0 ? options.fileSizeLimit : kRunOutputLimit);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    if (options.asNobody && geteuid() == 0 &&
        (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    dup2(in, 0);
    dup2(options.closedPipeOutput ? gone[1] : out, 1);
    dup2(err, 2);
    if (options.closeStdin) {
      close(0);
    }
    if (options.noArguments) {
      std::vector<char*> environment;
      for (const std::string& arg : args) {
        environment.push_back(const_cast<char*>(arg.c_str()));
      }
      environment.push_back(nullptr);
      char* none[] = {nullptr};
      execve(MelsepBinary(), none, environment.data());
      _exit(127);
    }
    SetEnvironment(options.environment);
    Exec(argv);
  }
  if (gone[1] >= 0) {
    close(gone[1]);
  }
  std::thread writer;
  if (piped) {
    close(feed[0]);
    // A reader that stops early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    writer = std::thread([out = feed[1], &options] {
      std::size_t done = 0;
      while (done < options.stdinBytes.size()) {
        const ssize_t put = write(out, options.stdinBytes.data() + done,
                                  options.stdinBytes.size() - done);
        if (put <= 0) {
          break;
        }
        done += static_cast<std::size_t>(put);
      }
      close(out);
    });
  }
  RunResult result;
  Await(child, options.timeoutSeconds, &result);
  if (writer.joinable()) {
    writer.join();
  }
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
                              const std::vector<std::string>& environment,
                              int columns, bool outputApart) {
  std::vector<std::string> argv = CommandLine(args);
  int terminal = -1;
  int apart = -1;
  int apartSide = -1;
  if (outputApart &&
      openpty(&apart, &apartSide, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  const pid_t child =
      forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (child == 0) {
    SetEnvironment(environment);
    if (chdir(dir.c_str()) != 0 ||
        (outputApart && dup2(apartSide, STDOUT_FILENO) < 0)) {
      _exit(127);
    }
    if (outputApart) {
      close(apartSide);
      close(apart);
    }
    Exec(argv);
  }
  if (outputApart) {
    close(apartSide);
  }
  RunResult result;
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return result;
  }
  std::string& shownApart = outputApart ? result.out : result.err;
  std::string& shown = outputApart ? result.err : result.out;
  // What is there to read now, of each terminal; false when nothing was.
  const auto take = [&](int timeoutMs) {
    bool any = false;
    for (const auto& [from, into] :
         {std::pair<int, std::string*>{terminal, &shown},
          std::pair<int, std::string*>{apart, &shownApart}}) {
      pollfd ready{from, POLLIN, 0};
      char chunk[4096];
      ssize_t got = 0;
      if (from >= 0 && poll(&ready, 1, timeoutMs) > 0 &&
          (got = read(from, chunk, sizeof chunk)) > 0 &&
          into->size() < kRunOutputLimit) {
        into->append(chunk, static_cast<std::size_t>(got));
        any = true;
      }
    }
    return any;
  };
  Await(child, 60, &result, [&] { take(1); });
  // What the child wrote just before it ended.
  for (int k = 0; k < 100 && take(0); ++k) {
  }
  close(terminal);
  if (outputApart) {
    close(apart);
  }
  return result;
}

namespace {

void MakeLocales(const std::string& folder) {
  // localedef warns (status 1) that Shift_JIS is not ASCII-compatible.
  const std::string make = "localedef -i ja_JP -f UTF-8 '" + folder +
                           "/ja_JP.UTF-8' && "
                           "localedef -i en_US -f ISO-8859-1 '" +
                           folder +
                           "/en_US.ISO-8859-1' && "
                           "localedef -c -i ja_JP -f SHIFT_JIS '" +
                           folder +
                           "/ja_JP.SJIS' "
                           "2>/dev/null";
  // The status is not looked at. TestLocales checks for ja_JP.SJIS instead, which is made last and
  // only if the two before it succeeded.
  std::system(make.c_str());
}

// Asked in a child: glibc keeps what it parsed of LOCPATH, which the leak
// checker would count against the tests.
bool LoadsLocale(const char* name, const char* path) {
  const pid_t child = fork();
  if (child == 0) {
    if (path != nullptr) {
      setenv("LOCPATH", path, 1);
    }
    _exit(newlocale(LC_ALL_MASK, name, nullptr) != nullptr ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string TestLocales() {
  const std::string folder = MELSEP_TEST_LOCALES;
  struct stat info {};
  // Made aside and renamed into place: tests in parallel may race to it.
  std::string aside = folder + ".XXXXXX";
  if (stat((folder + "/ja_JP.SJIS").c_str(), &info) != 0 &&
      mkdtemp(aside.data()) != nullptr) {
    MakeLocales(aside);
    // Renaming onto a folder that has files in it fails, which means another process got there
    // first; its folder is used and this one dropped.
    if (rename(aside.c_str(), folder.c_str()) != 0) {
      std::filesystem::remove_all(aside);
    }
  }
  if (stat((folder + "/ja_JP.SJIS").c_str(), &info) != 0) {
    return "";
  }
  return LoadsLocale("ja_JP.SJIS", folder.c_str()) ? folder : "";
}

bool HostHasLocale(const char* name) { return LoadsLocale(name, nullptr); }

bool HostIsWindows() { return false; }
bool HostHasTerminals() { return true; }

bool MakeSymlink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
  // The parameter `link` hides the function, hence the `::`.
  return ::link(existing.c_str(), link.c_str()) == 0;
}

bool MakeFifo(const std::string& path) {
  return mkfifo(path.c_str(), 0600) == 0;
}

// The result includes the descriptor that the listing itself holds open on /proc/self/fd.
std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> open;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    // Kept apart from `error`, so a link that cannot be read gives an empty string and does not
    // end the loop.
    std::error_code unread;
    open[std::atoi(entry->path().filename().c_str())] =
        std::filesystem::read_symlink(entry->path(), unread).string();
  }
  return open;
}

bool RaiseOpenFileLimit(std::size_t files) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return false;
  }
  if (limit.rlim_cur >= files) {
    return true;
  }
  if (limit.rlim_max < files) {
    return false;
  }
  // Only the soft limit moves, which needs no privilege up to the hard one. It stays raised for
  // the rest of the process.
  limit.rlim_cur = files;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace testsupport
