// Running melsep, and making what a test folder needs, through Win32 (and
// under Wine, where the build's paths are Unix paths on drive Z:).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "test_support.h"

namespace testsupport {

namespace {

std::wstring Wide(const std::string& text) {
  std::string path = text;
  // A Unix path (the build folder, under Wine) lies on drive Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

// One argument as the C runtime splits a command line again.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// melsep prints in text mode, as Windows programs do: its lines end in
// CR LF, which the tests read as the LF they expect everywhere.
std::string Lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out += text[i];
    }
  }
  return out;
}

HANDLE Inheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

RunResult RunMelsep(const std::string& dir,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  static std::atomic<int> runs{0};
  const std::string tag = std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(runs.fetch_add(1));
  const std::string outPath = options.stdoutPath.empty()
                                  ? dir + "/../stdout-" + tag
                                  : options.stdoutPath;
  const std::string errPath = dir + "/../stderr-" + tag;
  std::wstring line;
  for (const std::string& arg : CommandLine(args)) {
    line += (line.empty() ? L"" : L" ") + Quoted(Wide(arg));
  }

  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = nullptr;
  HANDLE feed = nullptr;
  if (options.stdinPath.empty()) {
    CreatePipe(&in, &feed, &inherit, 0);
    SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
  } else {
    in = Inheritable(options.stdinPath, false);
  }
  const HANDLE out = Inheritable(outPath, true);
  const HANDLE err = options.mergeOutput ? out : Inheritable(errPath, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring folder = Wide(dir);
  // Wine now and then fails a start under load; a second try is no fault
  // of melsep's.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 5 && started == 0; ++attempt) {
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, folder.c_str(), &startup, &process);
    startError = started != 0 ? 0 : GetLastError();
    if (started == 0) {
      Sleep(100);
    }
  }
  CloseHandle(in);
  CloseHandle(out);
  if (err != out) {
    CloseHandle(err);
  }
  std::thread writer;
  if (feed != nullptr) {
    writer = std::thread([feed, &options] {
      std::size_t done = 0;
      while (done < options.stdinBytes.size()) {
        const std::size_t left = options.stdinBytes.size() - done;
        DWORD put = 0;
        if (::WriteFile(feed, options.stdinBytes.data() + done,
                        static_cast<DWORD>(left > 65536 ? 65536 : left), &put,
                        nullptr) == 0 ||
            put == 0) {
          break;
        }
        done += put;
      }
      CloseHandle(feed);
    });
  }
  if (started == 0) {
    ADD_FAILURE() << "cannot start melsep: error " << startError;
  } else {
    if (WaitForSingleObject(process.hProcess,
                            static_cast<DWORD>(options.timeoutSeconds) *
                                1000) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      result.timedOut = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // Ended by Ctrl-C, as Windows tells it; anything else is an exit.
    if (!result.timedOut && code != 0xC000013AU) {
      result.exited = true;
      result.status = static_cast<int>(code);
    } else if (code == 0xC000013AU) {
      result.signal = 2;  // SIGINT
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (writer.joinable()) {
    writer.join();
  }
  result.out = options.stdoutPath.empty() ? Lf(Slurp(outPath)) : "";
  result.err = options.mergeOutput ? "" : Lf(Slurp(errPath));
  DeleteFileW(Wide(errPath).c_str());
  if (options.stdoutPath.empty()) {
    DeleteFileW(Wide(outPath).c_str());
  }
  return result;
}

RunResult RunMelsepInTerminal(const std::string& /*dir*/,
                              const std::vector<std::string>& /*args*/,
                              const std::vector<std::string>& /*environment*/,
                              int /*columns*/, bool /*outputApart*/) {
  ADD_FAILURE() << "no pseudo-terminals here; the test should have skipped";
  return {};
}

std::string TestLocales() { return ""; }
bool HostHasLocale(const char* /*name*/) { return false; }

bool HostIsWindows() { return true; }
bool HostHasTerminals() { return false; }

bool MakeSymlink(const std::string& /*target*/, const std::string& /*link*/) {
  return false;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
  return CreateHardLinkW(Wide(link).c_str(), Wide(existing).c_str(), nullptr) !=
         0;
}

bool MakeFifo(const std::string& /*path*/) { return false; }

std::map<int, std::string> OpenDescriptors() { return {}; }

// The C library's descriptors are not what the transaction holds here.
bool RaiseOpenFileLimit(std::size_t /*files*/) { return true; }

}  // namespace testsupport
