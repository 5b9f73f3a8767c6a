#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/entry.h"

namespace testsupport {

namespace {

#ifdef _WIN32
int Duplicate(int descriptor) { return _dup(descriptor); }
// Whatever `to` had open is closed first; afterwards both numbers lead to the same open file, so
// `from` may be closed without ending `to`.
void Redirect(int from, int to) { _dup2(from, to); }
void CloseDescriptor(int descriptor) { _close(descriptor); }
int DescriptorOf(std::FILE* stream) { return _fileno(stream); }
#else
int Duplicate(int descriptor) { return dup(descriptor); }
void Redirect(int from, int to) { dup2(from, to); }
void CloseDescriptor(int descriptor) { close(descriptor); }
int DescriptorOf(std::FILE* stream) { return fileno(stream); }
#endif

}  // namespace

Snapshot TakeSnapshot(const std::string& folder, bool filesOnly) {
  Snapshot snapshot;
  const auto root = Path8(folder);
  const auto marker = [](const std::string& text) {
    return d88::Bytes(text.begin(), text.end());
  };
  // With this error code a root that cannot be opened gives the end iterator, hence an empty
  // snapshot. It covers the opening only: an error while advancing throws.
  std::error_code missing;
  for (std::filesystem::recursive_directory_iterator entry(root, missing), end;
       entry != end; ++entry) {
    // Lexically: relative() would follow a link to where it leads.
    const std::string name =
        entry->path().lexically_relative(root).generic_u8string();
    // The status of the entry itself, not of a link's target; otherwise a link to a regular file
    // would be recorded as that file's bytes.
    const auto status = entry->symlink_status();
    if (std::filesystem::is_regular_file(status)) {
      snapshot[name] = ReadFile(entry->path().u8string());
    } else if (filesOnly) {
      continue;
    } else if (std::filesystem::is_symlink(status)) {
      snapshot[name] = marker(
          "<link " +
          std::filesystem::read_symlink(entry->path()).generic_u8string() +
          ">");
    } else if (std::filesystem::is_directory(status)) {
      snapshot[name] = marker("<folder>");
    } else {
      snapshot[name] = marker("<other>");
    }
  }
  return snapshot;
}

RunResult RunInProcess(const std::vector<std::string>& args,
                       const FolderCalls& folders, const InputCalls& input) {
  std::vector<std::string> words = args;
  // The name goes in before any pointer is taken: inserting moves the strings, and pointers
  // collected earlier would dangle.
  words.insert(words.begin(), "melsep");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // The ending null is not counted: the argument count comes from `words`, so two arguments make a
  // count of 3.
  argv.push_back(nullptr);
  const TempDir dir;
  const std::string outPath = dir.Path("stdout");
  const std::string errPath = dir.Path("stderr");
  // Text still buffered from before the run must leave now, or it would be flushed into the
  // capture files.
  std::fflush(stdout);
  std::fflush(stderr);
  // These duplicates keep the original outputs open while 1 and 2 lead to the files; without them
  // there would be nothing to restore.
  const int savedOut = Duplicate(1);
  const int savedErr = Duplicate(2);
  std::FILE* out = std::fopen(Path8(outPath).string().c_str(), "wb");
  std::FILE* err = std::fopen(Path8(errPath).string().c_str(), "wb");
  Redirect(DescriptorOf(out), 1);
  Redirect(DescriptorOf(err), 2);
  RunResult result;
  result.status = RunExtraction(static_cast<int>(words.size()), argv.data(),
                                folders, input);
  result.exited = true;
  // Flushed while 1 and 2 still lead to the files; after the restore, buffered text would go to
  // the real output and be lacking from the result.
  std::fflush(stdout);
  std::fflush(stderr);
  Redirect(savedOut, 1);
  Redirect(savedErr, 2);
  CloseDescriptor(savedOut);
  CloseDescriptor(savedErr);
  std::fclose(out);
  std::fclose(err);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  return result;
}

bool UnderStrace(const std::vector<std::string>& arguments,
                 RunOptions* options) {
  // The wrapper variable counts even when set to an empty value. On false, `options` is left as it
  // was.
  if (HostIsWindows() || std::getenv("MELSEP_TEST_WRAPPER") != nullptr) {
    return false;
  }
  for (const char* strace : {"/usr/bin/strace", "/bin/strace"}) {
    if (std::filesystem::exists(strace)) {
      // LeakSanitizer cannot work under ptrace; the sanitizer build's other
      // checks still do.
      options->wrapper = {strace, "-qq", "-E",
                          "ASAN_OPTIONS=detect_leaks=0:exitcode=86"};
      options->wrapper.insert(options->wrapper.end(), arguments.begin(),
                              arguments.end());
      return true;
    }
  }
  return false;
}

TempDir::TempDir() {
  // A name of its own, made with a new folder (create_directory fails
  // where the name is taken, so no two folders are shared).
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path temporary =
      std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The mask keeps 32 bits, so the number is exactly eight hex digits and the name 20
    // characters, within the 32 of the buffer.
    std::snprintf(name, sizeof name, "melsep-test-%08llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFU));
    // False means the folder already exists and another name is tried; other failures, such as a
    // missing permission, throw instead of using up attempts.
    if (std::filesystem::create_directory(temporary / name)) {
      root = (temporary / name).u8string();
      std::filesystem::create_directory(Path8(Work()));
      return;
    }
  }
  std::fputs("cannot make a temporary folder\n", stderr);
  std::abort();
}

std::string TempDir::Put(const d88::Bytes& image,
                         const std::string& name) const {
  const std::string path = Path(name);
  WriteFile(path, image);
  return path;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make whatever a test left read-only writable again, then remove it.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(Path8(root), ignored)) {
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(Path8(root), ignored);
}

std::filesystem::path Path8(const std::string& path) {
  return std::filesystem::u8path(path);
}

void WriteFile(const std::string& path, const d88::Bytes& bytes) {
  std::ofstream out(Path8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the last buffered bytes, so the check after it catches a failed open, write or
  // flush alike.
  out.close();
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

d88::Bytes ReadFile(const std::string& path) {
  std::ifstream in(Path8(path), std::ios::binary);
  d88::Bytes bytes;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  return bytes;
}

// Subfolders are listed by name too, but not entered. A missing folder throws, unlike in
// TakeSnapshot. Sorting is needed because directory order is unspecified.
std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path8(dir))) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives
  // no lines.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string OwnLines(const std::string& err) {
  std::string own;
  for (const std::string& line : Lines(err)) {
    if (line.rfind("profiling:", 0) != 0) {
      own += line + "\n";
    }
  }
  return own;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(Path8(path), std::ios::binary);
  std::string text;
  char chunk[1 << 16];
  while (text.size() < static_cast<std::size_t>(kRunOutputLimit) &&
         (in.read(chunk, sizeof chunk) || in.gcount() > 0)) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // A run stopped at the bound has written just that much.
  if (text.size() >= static_cast<std::size_t>(kRunOutputLimit)) {
    // Not its bytes: a test's comparison of two such would diff them.
    text = "<" + path + " reaches the tests' bound>";
    ADD_FAILURE() << text;
  }
  return text;
}

const char* MelsepBinary() {
  const char* elsewhere = std::getenv("MELSEP_TEST_BINARY");
  // An empty variable counts as unset.
  return elsewhere != nullptr && *elsewhere != '\0' ? elsewhere : MELSEP_BINARY;
}

bool TestsABuiltInCatalog() {
  // Making one side a std::string compares the text, not the pointers; a variable that spells out
  // the default path therefore gives false.
  return MelsepBinary() != std::string(MELSEP_BINARY);
}

std::vector<std::string> CommandLine(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (const char* wrapper = std::getenv("MELSEP_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    // Splits at whitespace with no quoting, so "valgrind -q" becomes two words and a path with a
    // space cannot be one.
    for (std::string word; words >> word;) {
      argv.push_back(word);
    }
  }
  argv.push_back(MelsepBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string MusicFileName(std::size_t k) {
  // Padded to two digits: 9 gives "MUS09", 10 gives "MUS10", and 100 simply grows to "MUS100".
  return (k < 10 ? "MUS0" : "MUS") + std::to_string(k);
}

::testing::AssertionResult SameBytes(const d88::Bytes& expected,
                                     const d88::Bytes& actual) {
  // Only the shared length is compared, since std::mismatch would otherwise read past the end of a
  // shorter `actual`.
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
  // When one side is a prefix of the other, as with 4 bytes expected and the first 3 got, the
  // offset equals the shared length 3: there is no differing byte to show, and only the sizes are
  // reported.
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
