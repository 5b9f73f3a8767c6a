#include "write/datafile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "error_codes.h"
#include "memory.h"
#include "words/catalogue.h"
#include "write/paths.h"

namespace {

const char kCutsName[] =
    N_("a name the cut gives its own files; give the datafile another");

// Whether `path` names a regular file, asked without opening it: a FIFO
// opened, even to look, would take a writer from its real reader.
bool RegularFile(const FolderCalls& calls, const char* path) {
  EntryKind kind = EntryKind::kOther;
  return calls.KindOfPath(path, &kind) == 0 && kind == EntryKind::kFile;
}

// Whether the files at two paths are one; false where either is no
// regular file.
bool SamePaths(const FolderCalls& calls, const char* image, const char* path) {
  if (std::strcmp(image, "-") == 0 || !RegularFile(calls, image) ||
      !RegularFile(calls, path)) {
    return false;
  }
  InputFile given;
  InputFile other;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t otherDevice = 0;
  std::uint64_t otherFile = 0;
  return given.Open(image, InputFile::kRegularOnly) &&
         other.Open(path, InputFile::kRegularOnly) &&
         given.Identity(&device, &file) &&
         other.Identity(&otherDevice, &otherFile) && device == otherDevice &&
         file == otherFile;
}

// Whether two folders as given are one, as far as their spelling tells:
// "out" and "out/"; nullptr and "" and "." are the current one.
bool SameFolderGiven(const char* a, const char* b) {
  const auto trimmed = [](const char* path, std::size_t* length) {
    if (path == nullptr || std::strcmp(path, ".") == 0) {
      path = "";
    }
    *length = std::strlen(path);
    while (*length > 1 && IsSeparator(path[*length - 1])) {
      --*length;
    }
    return path;
  };
  std::size_t lengthA = 0;
  std::size_t lengthB = 0;
  const char* pathA = trimmed(a, &lengthA);
  const char* pathB = trimmed(b, &lengthB);
  return lengthA == lengthB && std::memcmp(pathA, pathB, lengthA) == 0;
}

}  // namespace

[[gnu::cold]] void Datafile::Start(TextOut& out) {
  games.Clear();
  full = false;
  sink = TextSink{Take, this};
  out.CatalogueTo(&sink);
}

void Datafile::Take(void* context, TextStream /*stream*/, const char* text,
                    std::size_t length) {
  Datafile& dat = *static_cast<Datafile*>(context);
  dat.full = dat.full || !dat.games.Append(text, length);
}

int Datafile::Next(void* context, const unsigned char** data,
                   std::size_t* length) {
  Datafile& dat = *static_cast<Datafile*>(context);
  const char* pieces[] = {dat.head, dat.games.Data(), kDatTail, ""};
  const std::size_t lengths[] = {dat.headLength, dat.games.Size(),
                                 std::strlen(kDatTail), 0};
  // An empty piece would read as the end.
  while (dat.piece < 3 && lengths[dat.piece] == 0) {
    ++dat.piece;
  }
  *data = reinterpret_cast<const unsigned char*>(pieces[dat.piece]);
  *length = lengths[dat.piece];
  dat.piece = dat.piece < 3 ? dat.piece + 1 : 3;
  return 0;
}

// A name the datafile may not take: one a cut writes, or a batch's
// search would take for an image, or an image the run reads.
[[gnu::cold]] bool Datafile::Refused(const FolderCalls& calls,
                                     Messages& messages,
                                     const DatTarget& target) const {
  const char* reason = nullptr;
  // -d all's folders are cut names too.
  if (IsCutName(name, std::strlen(name))) {
    reason = kCutsName;
  } else if (IsImageName(name)) {
    reason = N_("an image's name; give the datafile another");
  }
  if (reason != nullptr) {
    messages.Report(target.path, Code::kDatFailed, reason);
    return true;
  }
  bool image = false;
  for (int k = 0; !image && k < target.operandCount; ++k) {
    image = SamePaths(calls, target.operands[k], target.path);
  }
  if (image) {
    messages.ReportError(target.path, Code::kDatFailed, kIsInput);
  }
  return image;
}

// Writes the datafile, or with `probe` makes it and takes it back; false
// (told) where it fails.
[[gnu::cold]] bool Datafile::Stage(const FolderCalls& calls,
                                   PlanWriter::Space& space, Messages& messages,
                                   const DatTarget& target, bool probe) {
  PlanWriter writer(calls, space, messages, WriteChoices{false, target.sync},
                    PlanWriter::PutTarget{target.path, target.image, false,
                                          Code::kDatFailed});
  if (writer.Open(Destination{folder, nullptr}, name) == WriteResult::kFailed) {
    return false;
  }
  if (probe) {
    return writer.Probe(name) == WriteResult::kWritten;
  }
  return writer.WriteFile(name, OutputTransaction::ByteSource{Next, this},
                          nullptr) == WriteResult::kWritten &&
         writer.Finish() == WriteResult::kWritten;
}

[[gnu::cold]] bool Datafile::Check(const FolderCalls& calls,
                                   PlanWriter::Space& space, Messages& messages,
                                   const DatTarget& target) {
  if (std::strcmp(target.path, "-") == 0) {
    return true;
  }
  bool fits = true;
  folder = FolderOf(target.path, folderGiven, sizeof folderGiven, &name, &fits);
  const int error = !fits ? ENAMETOOLONG : *name == '\0' ? EISDIR : 0;
  if (error != 0) {
    messages.ReportError(target.path, Code::kDatFailed, error);
    return false;
  }
  if (Refused(calls, messages, target)) {
    return false;
  }
  return Stage(calls, space, messages, target, true);
}

[[gnu::cold]] bool Datafile::Write(const FolderCalls& calls,
                                   PlanWriter::Space& space, Messages& messages,
                                   const DatTarget& target) {
  if (full) {
    messages.ReportError(target.path, Code::kDatFailed, ENOMEM);
    return false;
  }
  headLength = DatHead(target.name, target.date, head, sizeof head);
  piece = 0;
  if (std::strcmp(target.path, "-") == 0) {
    TextOut& out = messages.Text();
    for (;;) {
      const unsigned char* data = nullptr;
      std::size_t length = 0;
      Next(this, &data, &length);
      if (length == 0) {
        break;
      }
      out.Write(TextStream::kOutput, reinterpret_cast<const char*>(data),
                length);
    }
    out.Flush();
    return true;
  }
  // A batch's folders are known only now.
  if (target.reserved != nullptr && SameFolderGiven(folder, target.directory) &&
      target.reserved(name, target.context)) {
    messages.Report(target.path, Code::kDatFailed, kCutsName);
    return false;
  }
  return Stage(calls, space, messages, target, false);
}

// The date a datafile is of, as its version gives it: today's, or, where
// SOURCE_DATE_EPOCH sets the time for a build that must come out the same,
// that day's in UTC.
[[gnu::cold]] void DatafileDate(char* out, std::size_t capacity) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  char* end = nullptr;
  const long long given = epoch != nullptr ? std::strtoll(epoch, &end, 10) : 0;
  const bool fixed = epoch != nullptr && *epoch != '\0' && *end == '\0';
  const std::time_t now =
      fixed ? static_cast<std::time_t>(given) : std::time(nullptr);
  const std::tm* day = fixed ? std::gmtime(&now) : std::localtime(&now);
  if (day == nullptr || std::strftime(out, capacity, "%Y%m%d", day) == 0) {
    std::snprintf(out, capacity, "00000000");
  }
}
