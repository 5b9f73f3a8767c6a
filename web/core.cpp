// The core of the page: the command line's own run over an image that the
// page hands over, writing into a folder in memory that the page then
// reads. Its functions are what web/api.js calls.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstring>

#include "batch/batch.h"
#include "cli/entry.h"
#include "disk/music_cutter.h"
#include "memory.h"
#include "put/put.h"
#include "web/memory_files.h"
#include "web/page_language.h"
#include "words/catalogue.h"
#include "write/datafile.h"

extern "C" {

// Room for the next image's bytes, which the caller copies in.
EMSCRIPTEN_KEEPALIVE unsigned char* melsep_image(const char* name,
                                                 std::size_t length) {
  return ReserveImage(name, length);
}

}  // extern "C"

namespace {

// melsep --json [-p [--repack]] [-d DISK] -- NAME, as a command line runs
// it (without -d for a negative `disk`): the listing on standard output,
// the messages on standard error. Returns the exit status.
int RunCommandLine(const char* name, int disk, bool put, bool repack) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", disk);
  char program[] = "melsep";
  char json[] = "--json";
  char putOption[] = "-p";
  char repackOption[] = "--repack";
  char diskOption[] = "-d";
  char end[] = "--";
  char* argv[10] = {program, json};
  int argc = 2;
  if (put) {
    argv[argc++] = putOption;
  }
  if (repack) {
    argv[argc++] = repackOption;
  }
  if (disk >= 0) {
    argv[argc++] = diskOption;
    argv[argc++] = number;
  }
  argv[argc++] = end;
  argv[argc++] = const_cast<char*>(name);
  const int status = RunExtraction(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace

extern "C" {

// Cuts the image as "melsep --json -d DISK -- NAME" would into an empty
// folder. Returns the exit status.
EMSCRIPTEN_KEEPALIVE int melsep_cut(const char* name, int disk) {
  ClearMemoryFolder();
  return RunCommandLine(name, disk, false, false);
}

// A put of files back into the image, as "melsep --json -p [--repack]
// [-d DISK] -- NAME" would from a folder of them: melsep_put_begin, then
// melsep_put_file for each file (the caller copies its bytes in), then
// melsep_put. The new image is then the folder's file NAME. Returns the
// exit status.
EMSCRIPTEN_KEEPALIVE int melsep_file_named(const char* name) {
  for (std::size_t k = 0; k < MemoryFileCount(); ++k) {
    if (std::strcmp(MemoryFileAt(k).name, name) == 0) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

namespace {
char givenTwice[256];  // the first file's name that came twice, or ""
}  // namespace

EMSCRIPTEN_KEEPALIVE void melsep_put_begin() {
  ClearMemoryFolder();
  givenTwice[0] = '\0';
}
// nullptr where memory cannot be had, or where the name came before,
// which the put then refuses.
EMSCRIPTEN_KEEPALIVE unsigned char* melsep_put_file(const char* name,
                                                    std::size_t length) {
  if (melsep_file_named(name) >= 0) {
    if (givenTwice[0] == '\0') {
      std::snprintf(givenTwice, sizeof givenTwice, "%s", name);
    }
    return nullptr;
  }
  return AddMemoryFile(name, length);
}
EMSCRIPTEN_KEEPALIVE int melsep_put_given_twice() {
  return givenTwice[0] != '\0' ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int melsep_put(const char* name, int disk, int repack) {
  if (givenTwice[0] != '\0') {
    return RefusePutOfFileGivenTwice(name, givenTwice);
  }
  return RunCommandLine(name, disk, true, repack != 0);
}

// What a put makes of a file of that name: "driver", "music", "misnamed"
// (it refuses the put) or "ignored", with the name it should have where
// misnamed, for the page to tell what it leaves out.
EMSCRIPTEN_KEEPALIVE const char* melsep_put_role(const char* name) {
  int number = 0;
  char proper[8];
  switch (PutNameOf(name, &number, proper)) {
    case PutName::kDriver:
      return "driver";
    case PutName::kMusic:
      return "music";
    case PutName::kMisnamed:
      return "misnamed";
    case PutName::kOther:
      break;
  }
  return "ignored";
}

// The language of the messages of the cuts after it, and of melsep_text:
// Japanese, or English.
EMSCRIPTEN_KEEPALIVE void melsep_language(int japanese) {
  ChooseLanguage(japanese != 0);
}

// English text of the catalog in that language: the page's own words.
EMSCRIPTEN_KEEPALIVE const char* melsep_text(const char* english) {
  return Translated(english);
}

// The messages of the last cut, in the order told (that of its listing's
// messages): each one's code and its text in that language, as the
// command line shows it after "melsep: IMAGE: ".
EMSCRIPTEN_KEEPALIVE std::size_t melsep_message_count() {
  return ProcessRun().messages.KeptCount();
}
EMSCRIPTEN_KEEPALIVE const char* melsep_message_code(std::size_t index) {
  return EntryOf(ProcessRun().messages.KeptAt(index).code).code;
}
EMSCRIPTEN_KEEPALIVE const char* melsep_message_kind(std::size_t index) {
  return KindName(EntryOf(ProcessRun().messages.KeptAt(index).code).kind);
}
EMSCRIPTEN_KEEPALIVE const char* melsep_message_said(std::size_t index) {
  return ProcessRun().messages.KeptAt(index).shown;
}

// How the last cut went, in the words of a batch's tally: "cut",
// "warned", "refused" (not this kind of disk), "skipped" or "failed".
EMSCRIPTEN_KEEPALIVE const char* melsep_outcome() {
  switch (ProcessRun().outcome) {
    case Outcome::kCut:
      return "cut";
    case Outcome::kWarned:
      return "warned";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kFailed:
      break;
  }
  return "failed";
}

// The line a batch of images that went so would end with, given how many
// went each way, in the language chosen, without "melsep: ".
EMSCRIPTEN_KEEPALIVE const char* melsep_summary(int cut, int warned,
                                                int refused, int skipped,
                                                int failed) {
  static char line[3 * kComposedLength];
  BatchTally tally{};
  tally.images = cut + warned + refused + skipped + failed;
  CountOutcome(tally, Outcome::kCut, cut);
  CountOutcome(tally, Outcome::kWarned, warned);
  CountOutcome(tally, Outcome::kRefused, refused);
  CountOutcome(tally, Outcome::kSkipped, skipped);
  CountOutcome(tally, Outcome::kFailed, failed);
  ComposeSummary(tally, Words{true}, line, sizeof line);
  return line;
}

// A music record's blocks: their size, and where in each its continuation
// byte lies (its lead word is its first two bytes). 0 for file `index`
// of the last cut that holds no record.
EMSCRIPTEN_KEEPALIVE std::size_t melsep_record_block(std::size_t index) {
  const DiskCut& cut = ProcessRun().disks.Chosen();
  return index > 0 && index < cut.FileCount() ? kMusicBlock : 0;
}
EMSCRIPTEN_KEEPALIVE std::size_t melsep_continuation_at() {
  return kContinuationAt;
}

// The folders that a batch gives images of these names, one after the
// other: melsep_folder_add for each, then melsep_folder_at; nullptr for a
// name without one.
namespace {
constexpr std::size_t kMaxNames = 4096;
const char* folderNames[kMaxNames];
const char* folders[kMaxNames];
char nameText[1 << 20];
std::size_t nameCount = 0;
std::size_t nameUsed = 0;
BatchPools* pools = nullptr;  // mapped at the first naming
}  // namespace

EMSCRIPTEN_KEEPALIVE void melsep_folder_clear() {
  nameCount = 0;
  nameUsed = 0;
}
EMSCRIPTEN_KEEPALIVE int melsep_folder_add(const char* name) {
  const std::size_t length = std::strlen(name);
  if (nameCount == kMaxNames || nameUsed + length + 1 > sizeof nameText) {
    return 0;
  }
  std::memcpy(nameText + nameUsed, name, length + 1);
  folderNames[nameCount++] = nameText + nameUsed;
  nameUsed += length + 1;
  return 1;
}
EMSCRIPTEN_KEEPALIVE int melsep_folder_name() {
  return NameFolders(&pools, folderNames, nameCount, folders) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* melsep_folder_at(std::size_t index) {
  return index < nameCount ? folders[index] : nullptr;
}

EMSCRIPTEN_KEEPALIVE std::size_t melsep_file_count() {
  return MemoryFileCount();
}
EMSCRIPTEN_KEEPALIVE const char* melsep_file_name(std::size_t index) {
  return MemoryFileAt(index).name;
}
EMSCRIPTEN_KEEPALIVE const unsigned char* melsep_file_data(std::size_t index) {
  return MemoryFileAt(index).data;
}
EMSCRIPTEN_KEEPALIVE std::size_t melsep_file_length(std::size_t index) {
  return MemoryFileAt(index).length;
}

// The catalogue of the images cut, as the command line gives it:
// melsep_catalogue_begin, then after each image's melsep_cut,
// melsep_catalogue_add with its folder; then melsep_catalogue_sums, a
// SHA-256 manifest of the files by their paths in the zip of them all (by
// their names alone for a folder ""), and melsep_catalogue_datafile, the
// datafile of them. 0 where memory ran out.
namespace {
GrowingBytes manifest;
GrowingBytes games;
GrowingBytes whole;
bool catalogueFull = false;

void TakeCatalogue(void* /*context*/, TextStream stream, const char* bytes,
                   std::size_t length) {
  GrowingBytes& to = stream == TextStream::kCatalogue ? games : manifest;
  catalogueFull = catalogueFull || !to.Append(bytes, length);
}
const TextSink kCatalogueSink{TakeCatalogue, nullptr};
}  // namespace

EMSCRIPTEN_KEEPALIVE void melsep_catalogue_begin() {
  manifest.Clear();
  games.Clear();
  catalogueFull = false;
}
EMSCRIPTEN_KEEPALIVE void melsep_catalogue_add(const char* folder,
                                               const char* description) {
  const DiskCut& cut = ProcessRun().disks.Chosen();
  if (ProcessRun().outcome != Outcome::kCut &&
      ProcessRun().outcome != Outcome::kWarned) {
    return;
  }
  TextOut out{};
  out.Divert(&kCatalogueSink);
  PrintManifest(out, cut, kSha256, ManifestPlace{nullptr, folder, '/'});
  PrintDatGame(out, cut, folder, description);
}
EMSCRIPTEN_KEEPALIVE const char* melsep_catalogue_sums() {
  whole.Clear();
  return !catalogueFull && whole.Append(manifest.Data(), manifest.Size()) &&
                 whole.Append("", 1)
             ? whole.Data()
             : nullptr;
}
// Of today, as the command line's.
EMSCRIPTEN_KEEPALIVE const char* melsep_catalogue_datafile() {
  static char head[2 * 6 * 4096 + 512];
  char date[16];
  DatafileDate(date, sizeof date);
  const std::size_t length = DatHead("melsep", date, head, sizeof head);
  whole.Clear();
  return !catalogueFull && length != 0 && whole.Append(head, length) &&
                 whole.Append(games.Data(), games.Size()) &&
                 whole.Append(kDatTail, std::strlen(kDatTail) + 1)
             ? whole.Data()
             : nullptr;
}

}  // extern "C"
