#ifndef MELSEP_TOOL_WORDS_MESSAGE_CODES_H
#define MELSEP_TOOL_WORDS_MESSAGE_CODES_H

// Every message's stable code and kind: what --json gives scripts beside
// the English text, and what the page tells its messages apart by. A code
// is never renamed or reused; a new message gets a new one. The schema
// and both manuals' tables list them all (tests/check_words.py holds them
// to this list).

#include <cstdint>

// A summary is a batch's last line, told with no word before it.
enum class MessageKind : std::uint8_t { kError, kWarning, kNote, kSummary };

// X(enumerator, code, kind)
#define MELSEP_MESSAGE_CODES(X)                               \
  /* the command line */                                      \
  X(kUnrecognizedOption, "unrecognized-option", kError)       \
  X(kAmbiguousOption, "ambiguous-option", kError)             \
  X(kOptionTakesNoValue, "option-takes-no-value", kError)     \
  X(kOptionNeedsValue, "option-needs-value", kError)          \
  X(kStandardInputTwice, "stdin-twice", kError)               \
  X(kBadDiskNumber, "bad-disk-number", kError)                \
  X(kVerboseWithoutList, "verbose-without-list", kError)      \
  X(kBadJobCount, "bad-job-count", kError)                    \
  X(kJobsWithoutBatch, "jobs-without-batch", kError)          \
  X(kRepackWithoutPut, "repack-without-put", kError)          \
  X(kOutputWithoutPut, "output-without-put", kError)          \
  X(kPutWithBatch, "put-with-batch", kError)                  \
  X(kPutAllDisks, "put-all-disks", kError)                    \
  X(kJsonWithOutputStdout, "json-with-output-stdout", kError) \
  X(kProgressWithQuiet, "progress-with-quiet", kError)        \
  X(kProgressWithoutBatch, "progress-without-batch", kError)  \
  X(kBadSumsAlgorithm, "bad-sums-algorithm", kError)          \
  X(kSumsWithJson, "sums-with-json", kError)                  \
  X(kSumsWithPut, "sums-with-put", kError)                    \
  X(kImageSumsWithoutJson, "image-sums-without-json", kError) \
  X(kStandardOutputTwice, "stdout-asked-twice", kError)       \
  /* the image */                                             \
  X(kCannotOpen, "cannot-open", kError)                       \
  X(kStreamTooLong, "stream-too-long", kError)                \
  X(kReadFailed, "read-failed", kError)                       \
  X(kNoSuchDisk, "no-such-disk", kError)                      \
  X(kNoD88Disk, "no-d88-disk", kError)                        \
  X(kNotThisDisk, "not-this-disk", kError)                    \
  X(kRunShort, "run-short", kWarning)                         \
  X(kSectorDoubtful, "sector-doubtful", kWarning)             \
  X(kOtherDisks, "other-disks", kNote)                        \
  X(kDiskSizeZero, "disk-size-zero", kNote)                   \
  X(kDiskSizePointsBack, "disk-size-points-back", kNote)      \
  X(kMoreDisksThanRead, "more-disks-than-read", kNote)        \
  X(kTrackOutsideDisk, "track-outside-disk", kWarning)        \
  X(kStrictRefused, "strict-refused", kError)                 \
  X(kNotARegularFile, "not-regular", kError)                  \
  /* the files */                                             \
  X(kFolderFailed, "folder-failed", kError)                   \
  X(kFileExists, "file-exists", kError)                       \
  X(kWriteFailed, "write-failed", kError)                     \
  X(kEarlierKeptAs, "earlier-kept-as", kError)                \
  X(kLeftAsWritten, "left-as-written", kError)                \
  X(kLeftAs, "left-as", kError)                               \
  X(kEarlierLeftAs, "earlier-left-as", kWarning)              \
  X(kEarlierCutFiles, "earlier-cut-files", kWarning)          \
  X(kOutputFailed, "output-failed", kError)                   \
  X(kUndone, "undone", kError)                                \
  X(kDatFailed, "dat-failed", kError)                         \
  /* a batch */                                               \
  X(kNestedTooDeep, "nested-too-deep", kError)                \
  X(kSearchFailed, "search-failed", kError)                   \
  X(kNameTooLong, "name-too-long", kError)                    \
  X(kTooManyImages, "too-many-images", kError)                \
  X(kFolderInsideAnother, "folder-inside-another", kError)    \
  X(kOutOfMemory, "out-of-memory", kError)                    \
  X(kFolderLeft, "folder-left", kWarning)                     \
  X(kBatchSummary, "batch-summary", kSummary)                 \
  /* a put */                                                 \
  X(kPutIntoStandardInput, "put-into-stdin", kError)          \
  X(kDriverSize, "driver-size", kError)                       \
  X(kNotARecord, "not-a-record", kError)                      \
  X(kRecordGap, "record-gap", kError)                         \
  X(kAreaFull, "music-area-full", kError)                     \
  X(kRecordLengthChanged, "record-length-changed", kError)    \
  X(kRecordCountChanged, "record-count-changed", kError)      \
  X(kPutNeedsEverySector, "put-needs-every-sector", kError)   \
  X(kWriteProtected, "write-protected", kError)               \
  X(kSectorsOverlap, "sectors-overlap", kError)               \
  X(kImageChanged, "image-changed", kError)                   \
  X(kOwnerWouldChange, "owner-not-kept", kError)              \
  X(kImageHasLinks, "image-has-links", kError)                \
  X(kMisnamedFile, "misnamed-file", kError)                   \
  X(kOutputIsTerminal, "output-is-terminal", kError)          \
  X(kDisksOverlap, "disks-overlap", kError)                   \
  X(kFileGivenTwice, "file-given-twice", kError)              \
  X(kPutRefused, "put-refused", kError)

enum class Code : std::uint8_t {
#define MELSEP_CODE_ENUMERATOR(name, code, kind) name,
  MELSEP_MESSAGE_CODES(MELSEP_CODE_ENUMERATOR)
#undef MELSEP_CODE_ENUMERATOR
};

// The code's text is held in place, not pointed at: a table of pointers
// would be relocated, a page written, at every start of the program.
struct CodeEntry {
  char code[24];
  MessageKind kind;
};

inline constexpr CodeEntry kCodes[] = {
#define MELSEP_CODE_ENTRY(name, code, kind) {code, MessageKind::kind},
    MELSEP_MESSAGE_CODES(MELSEP_CODE_ENTRY)
#undef MELSEP_CODE_ENTRY
};

constexpr const CodeEntry& EntryOf(Code code) {
  return kCodes[static_cast<std::uint8_t>(code)];
}

// The kind as --json names it.
constexpr const char* KindName(MessageKind kind) {
  constexpr const char* kNames[] = {"error", "warning", "note", "summary"};
  return kNames[static_cast<std::uint8_t>(kind)];
}

#endif  // MELSEP_TOOL_WORDS_MESSAGE_CODES_H
