#ifndef MELSEP_TOOL_WRITE_PLAN_WRITER_H
#define MELSEP_TOOL_WRITE_PLAN_WRITER_H

// The writing of one image's plans: every disk's files, all or nothing,
// with a progress line per file and the messages a failure needs.

#include <cstddef>
#include <cstdint>

#include "d88_image.h"
#include "disk/disk_cut.h"
#include "folder_calls.h"
#include "input_file.h"
#include "words/messages.h"
#include "write/output_transaction.h"

// Where the files of one disk go.
struct Destination {
  const char* directory;  // -C as given, links followed; nullptr: the
                          // current directory; made where missing
  const char* below;      // folders below it, never through a link; or
                          // nullptr
};

// What the command line asks of the writing.
struct WriteChoices {
  bool noClobber;  // write nothing where a name exists
  bool sync;       // flush fresh files and the folder too
};

enum class WriteResult : unsigned char { kWritten, kExisting, kFailed };

// The calling sequence: construct it; Open for each disk, which checks
// --no-clobber's names there; Write for each, in the same order; Finish,
// which commits; then, the files standing, TellWritten and
// WarnOfEarlierCut for each disk; End, or the destructor. Any other
// result than kWritten has been reported and has taken everything back,
// every name then as it was, and ends the sequence; so does Abandon, for
// a failure the caller tells first, telling only what undo could not
// tidy. Where files were taken back, one message says so, and no
// progress line ever names them. The image being read is refused as an
// output; with --no-clobber an existing name writes nothing (kExisting,
// and with `skip` the message says the image is skipped). The folders
// stay locked until End, where a signal that came in during the writing
// ends the process, as that signal, once what the run printed is out.
class PlanWriter {
 public:
  struct Space;  // large: the caller's static

  // `image` is the image as messages name it.
  PlanWriter(const FolderCalls& system, Space& room, Messages& told,
             const InputFile& input, const WriteChoices& chosen, bool skip,
             bool signalsHeld, const char* image);
  ~PlanWriter() { End(); }
  PlanWriter(const PlanWriter&) = delete;
  PlanWriter& operator=(const PlanWriter&) = delete;

  // For a put: one file, the image, which takes the access and owner of a
  // file it replaces.
  struct PutTarget {
    const char* shown;  // the new image, as messages name it
    // The image read, which is refused as the target; nullptr in place,
    // where the image's own folder must be there.
    const InputFile* refused;
    bool planOnly;  // nothing is written, nor a folder made
    // What a failure to write it is told as: write-failed for a put's
    // image (and folder-failed for its folder), dat-failed for both of a
    // datafile.
    Code failure = Code::kWriteFailed;
  };
  PlanWriter(const FolderCalls& system, Space& room, Messages& told,
             const WriteChoices& chosen, const PutTarget& target);

  WriteResult Open(const DiskCut& plan, const Destination& destination);
  // The same for a put's one file, `name`, which a transaction keeps a
  // pointer to; then Check, once the image is open; then WriteFile and
  // Finish, or, for a plan, End. A plan whose folder is missing would
  // make it, and finds nothing there to check.
  WriteResult Open(const Destination& destination, const char* name);
  WriteResult Check(const char* name);
  // Before anything else is written: makes `name` and takes it back,
  // kWritten where the system let it be made. A failure is told as
  // WriteFile's would be.
  WriteResult Probe(const char* name);
  // The permission bits a new file is made with: see OutputTransaction.
  void MakeFilesWith(std::uint32_t mode) { output.MakeFilesWith(mode); }
  // `expected`, where given, is how the file at `name` stood when read:
  // see OutputTransaction::Stage.
  WriteResult WriteFile(const char* name,
                        const OutputTransaction::ByteSource& bytes,
                        const FileStatus* expected);
  // `folder` counts the destinations from 0.
  WriteResult Write(const DiskCut& plan, int folder);
  WriteResult Finish();
  // After Finish: the progress line of each file of folder `folder`
  // (`shownBelow`, or nullptr for nothing, before each name).
  void TellWritten(int folder, const char* shownBelow);
  // Warns of music files that an earlier cut left past the disk's last.
  void WarnOfEarlierCut(int folder);
  void End();
  void Abandon();

 private:
  template <class Compose>
  void ReportFileError(const char* name, Code code, const char* reason,
                       const Compose& compose, const char* kept = nullptr,
                       int error = 0);
  void ReportFailure(const char* name, int error, const char* owner);
  void ReportLeftovers(const char* failed, int folder, int error,
                       const char* owner);
  void ReportUndone(std::size_t staged);
  void ReportLeftFolders();
  WriteResult OpenFolder(const Destination& destination, int* folder);
  bool Existing(const char* name);
  void Fail(const char* name, int folder, int error);
  void TakeBack();
  void WarnOfStaleFiles(std::size_t recordCount, const char* shownFolder);

  const FolderCalls& calls;
  Space& space;
  Messages& messages;
  const WriteChoices options;
  const bool skipExisting;
  const char* const imageShown;  // what a message of undone files names
  const bool inPlace;            // a put over the image itself
  const bool planOnly;
  const bool signalsHeld;  // by a batch, which writes its text out
  const Code failure;      // see PutTarget
  OutputTransaction output;
  bool ended = false;
  bool folderMissing = false;  // a plan's folder, which a put would make
  int folders = 0;
  const char* folderShown = nullptr;  // the folder messages name
};

struct PlanWriter::Space {
  OutputTransaction::Space transaction;
  // Each folder's shown path, the records its disk's cut ends at, and
  // that disk (-1: a put's image), which its messages tell of.
  std::size_t recordCounts[D88Image::kMaxDisks];
  int disks[D88Image::kMaxDisks];
  const char* shownFolders[D88Image::kMaxDisks];  // nullptr: the current one
  char shownPaths[D88Image::kMaxDisks][8192];
  char escapedBelow[4096];
};

// Tells that a folder this run made could not be taken away again.
void TellFolderLeft(Messages& messages, const char* folder, int error);

#endif  // MELSEP_TOOL_WRITE_PLAN_WRITER_H
