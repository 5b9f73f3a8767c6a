#ifndef MELSEP_TOOL_PLAN_WRITER_H
#define MELSEP_TOOL_PLAN_WRITER_H

// The writing of one image's plans: every disk's files, all or nothing,
// with a progress line per file and the messages a failure needs.

#include <cstddef>

#include "d88_image.h"
#include "folder_calls.h"
#include "input_file.h"
#include "messages.h"
#include "options.h"
#include "output_transaction.h"
#include "plan.h"

// Where the files of one disk go.
struct Destination {
  const char* directory;  // -C as given, links followed; nullptr: the
                          // current directory; made where missing
  const char* below;      // folders below it, never through a link; or
                          // nullptr
};

enum class WriteResult : unsigned char { kWritten, kExisting, kFailed };

// The calling sequence: construct it; Open for each disk, which checks
// --no-clobber's names there; Write for each, in the same order; Finish,
// which commits; WarnOfEarlierCut for each disk; End, or the destructor.
// Any other result than kWritten has been reported and has taken
// everything back, every name then as it was, and ends the sequence; so
// does Abandon, for a failure the caller tells, telling only what undo
// could not tidy. The image being read is refused as an output;
// with --no-clobber an existing name writes nothing (kExisting, and with
// `skip` the message says the image is skipped). The folders stay
// locked until End, where a signal that came in during the writing ends
// the process, as that signal, once what the run printed is out.
class PlanWriter {
 public:
  struct Space;  // large: the caller's static

  PlanWriter(const FolderCalls& system, Space& room, Messages& told,
             const InputFile& input, const Options& chosen, bool skip,
             bool signalsHeld);
  ~PlanWriter() { End(); }
  PlanWriter(const PlanWriter&) = delete;
  PlanWriter& operator=(const PlanWriter&) = delete;

  // For a put: one file, the image, which takes the access of a file it
  // replaces, and replaces even the input where `refused` is nullptr.
  PlanWriter(const FolderCalls& system, Space& room, Messages& told,
             const InputFile* refused, const Options& chosen);

  WriteResult Open(const Plan& plan, const Destination& destination);
  // The same for a put's one file, `name`, which a transaction keeps a
  // pointer to; then WriteFile, then Finish.
  WriteResult Open(const Destination& destination, const char* name);
  WriteResult WriteFile(const char* name,
                        const OutputTransaction::ByteSource& bytes);
  // `folder` counts the destinations from 0; `shownBelow` goes before each
  // name in the progress lines (nullptr: nothing).
  WriteResult Write(const Plan& plan, int folder, const char* shownBelow,
                    bool progress);
  WriteResult Finish();
  // Warns of music files that an earlier cut left past the disk's last.
  void WarnOfEarlierCut(int folder);
  void End();
  void Abandon();

 private:
  template <class Compose>
  void ReportFileError(const char* name, Code code, const char* reason,
                       const Compose& compose, const char* kept = nullptr);
  void ReportLeftovers(const char* failed, int folder, const char* reason);
  WriteResult OpenFolder(const Destination& destination, int* folder);
  bool Existing(const char* name);
  void Fail(const char* name, int folder, int error);
  void TakeBack();
  void WarnOfStaleFiles(std::size_t recordCount, const char* shownFolder);

  const FolderCalls& calls;
  Space& space;
  Messages& messages;
  const Options& options;
  const bool skipExisting;
  OutputTransaction output;
  bool ended = false;
  int folders = 0;
  const char* folderShown = nullptr;  // the folder messages name
};

struct PlanWriter::Space {
  OutputTransaction::Space transaction;
  // Each folder's shown path, and the records its disk's cut ends at.
  std::size_t recordCounts[D88Image::kMaxDisks];
  const char* shownFolders[D88Image::kMaxDisks];  // nullptr: the current one
  char shownPaths[D88Image::kMaxDisks][8192];
  char escapedBelow[4096];
};

#endif  // MELSEP_TOOL_PLAN_WRITER_H
