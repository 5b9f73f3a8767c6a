#ifndef MELSEP_TOOL_WRITE_DATAFILE_H
#define MELSEP_TOOL_WRITE_DATAFILE_H

// The datafile of a run (--dat): the games of the images that committed,
// kept as the run tells them, then written once at its end through the
// engine every cut writes through: durable, never through a link, never
// over an image the run read, replaced whole or not at all. On a signal
// it is not written.

#include <cstddef>

#include "folder_calls.h"
#include "input_file.h"
#include "memory.h"
#include "words/messages.h"
#include "words/text_out.h"
#include "write/plan_writer.h"

// Where the datafile goes, and what it may not take the place of.
struct DatTarget {
  const char* path;  // as given; "-": standard output
  const char* name;  // the header's
  const char* date;  // YYYYMMDD, the header's version
  bool sync;
  // The image the run read last, refused as the datafile where it is
  // still open.
  const InputFile* image;
  // The images and folders a batch was given, each refused where it is
  // the datafile's file.
  char* const* operands;
  int operandCount;
  // Whether the cut keeps `name` in the output folder for itself (a
  // batch's folder, a disk's); nullptr: none does.
  bool (*reserved)(const char* name, const void* context);
  const void* context;
  const char* directory;  // -C as given, or nullptr
};

// The calling sequence: Check and Start before the run, Write after it.
// Plain data, zero until used, as a Run holds it in static or mapped
// memory: a constructor would write its pages at every start.
class Datafile {
 public:
  Datafile() = default;
  Datafile(const Datafile&) = delete;
  Datafile& operator=(const Datafile&) = delete;

  // Before the run: whether the datafile could be written where it is
  // to go, trying every refusal the writing would meet, so that none is
  // met once the cut has written; false (told as dat-failed) where not.
  bool Check(const FolderCalls& calls, PlanWriter::Space& space,
             Messages& messages, const DatTarget& target);
  // From now on, `out`'s kCatalogue text is kept here, in place of any
  // kept before.
  void Start(TextOut& out);
  // Writes it, telling what failed as dat-failed: true when it stands.
  bool Write(const FolderCalls& calls, PlanWriter::Space& space,
             Messages& messages, const DatTarget& target);

 private:
  static void Take(void* context, TextStream stream, const char* text,
                   std::size_t length);
  static int Next(void* context, const unsigned char** data,
                  std::size_t* length);
  bool Refused(const FolderCalls& calls, Messages& messages,
               const DatTarget& target) const;
  bool Stage(const FolderCalls& calls, PlanWriter::Space& space,
             Messages& messages, const DatTarget& target, bool probe);

  TextSink sink;
  GrowingBytes games;
  bool full;  // the system had no more room
  // What Next hands over: the head, the games, the tail.
  char head[2 * 6 * 4096 + 512];
  std::size_t headLength;
  int piece;
  // Where it goes: its folder as given (nullptr: the current one) and
  // its name, in `folderGiven`.
  char folderGiven[8192];
  const char* folder;
  const char* name;
};

// The date a datafile is of, YYYYMMDD, in `out` (at least 9 bytes).
void DatafileDate(char* out, std::size_t capacity);

#endif  // MELSEP_TOOL_WRITE_DATAFILE_H
