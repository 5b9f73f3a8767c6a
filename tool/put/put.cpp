// A put: the files read and checked, the disk planned as a cut plans it,
// the records placed, the sectors' new bytes worked out and tried by a cut
// of the image as it would be; then listed, or written in one step.
#include "put/put.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "cut/image_cut.h"
#include "cut/read_disks.h"
#include "disk/put_plan.h"
#include "error_codes.h"
#include "little_endian.h"
#include "memory.h"
#include "run/run.h"
#include "sums/file_sums.h"
#include "words/escape.h"
#include "words/json.h"
#include "words/messages.h"
#include "words/names.h"
#include "write/paths.h"
#include "write/plan_writer.h"

namespace {

constexpr std::size_t kSectorHeader = D88Image::kRecordHeaderSize;
constexpr std::size_t kDriverBytes = kDriverRun.length;
constexpr int kMostMusicNames = 100;  // MUS00 to MUS99

// What a put holds while it works: mapped, so that a cut never pays for
// it. `check` first, as it is page-aligned.
struct PutSpace {
  DiskCut check;  // the disk as the put leaves it, read again
  PutPlan plan;
  InputFile::Window window;  // what `check` reads through
};

// The image as the put would leave it, read through a table of input
// calls of its own: the image's own bytes with the patches laid over them.
struct PatchedView {
  InputFile* image;
  const Patch* patches;
  std::size_t count;
};

PatchedView& ViewOf(InputCalls::Handle handle) {
  return *reinterpret_cast<PatchedView*>(handle);  // NOLINT
}

int ViewOpen(const char* /*path*/, bool /*regularOnly*/,
             InputCalls::Handle* /*file*/) {
  return ENOENT;
}
bool ViewIsStream(InputCalls::Handle /*file*/) { return false; }
int ViewReadAt(InputCalls::Handle file, unsigned char* dest, std::size_t count,
               std::int64_t offset, std::size_t* got) {
  const PatchedView& view = ViewOf(file);
  *got = 0;
  if (!view.image->Seek(offset)) {
    return EINVAL;
  }
  *got = view.image->Read(dest, count);
  const std::int64_t end = offset + static_cast<std::int64_t>(*got);
  for (std::size_t i = 0; i < view.count; ++i) {
    const Patch& patch = view.patches[i];
    const std::int64_t from = std::max(offset, patch.offset);
    const std::int64_t to = std::min(end, patch.offset + patch.length);
    if (from < to) {
      std::memcpy(dest + (from - offset), patch.bytes + (from - patch.offset),
                  static_cast<std::size_t>(to - from));
    }
  }
  return view.image->Error();
}
int ViewReadNext(InputCalls::Handle /*file*/, unsigned char* /*dest*/,
                 std::size_t /*count*/, std::size_t* got) {
  *got = 0;
  return ESPIPE;
}
int ViewStatusOf(InputCalls::Handle /*file*/, FileStatus* /*status*/) {
  return ENOSYS;
}
void ViewClose(InputCalls::Handle /*file*/) {}

const InputCalls kViewCalls = {ViewOpen,     ViewIsStream, ViewReadAt,
                               ViewReadNext, ViewStatusOf, ViewClose};

// The image's bytes, from its start, with the patches in place of what
// they cover: what the transaction writes.
struct PatchedStream {
  InputFile* image;
  const Patch* patches;
  std::size_t count;
  std::size_t next;
  std::int64_t at;
};

int NextOfPatchedStream(void* context, const unsigned char** data,
                        std::size_t* length) {
  auto& stream = *static_cast<PatchedStream*>(context);
  *length = 0;
  if (stream.next < stream.count &&
      stream.patches[stream.next].offset == stream.at) {
    const Patch& patch = stream.patches[stream.next++];
    *data = patch.bytes;
    *length = patch.length;
    stream.at += patch.length;
    stream.image->Seek(stream.at);
    return 0;
  }
  std::size_t available = 0;
  const unsigned char* bytes = stream.image->Buffered(1, &available);
  if (bytes == nullptr) {
    // The patches lie in sectors that were read: a file that ends before
    // them has changed underfoot.
    const int error = stream.image->Error();
    return error != 0 ? error : stream.next < stream.count ? EIO : 0;
  }
  if (stream.next < stream.count) {
    available = std::min<std::size_t>(
        available, static_cast<std::size_t>(stream.patches[stream.next].offset -
                                            stream.at));
  }
  stream.image->Skip(static_cast<std::int64_t>(available));
  stream.at += static_cast<std::int64_t>(available);
  *data = bytes;
  *length = available;
  return 0;
}

// Whether a block is zeros, as a cut finds past the music area.
bool AllZeros(const unsigned char* block) {
  return std::all_of(block, block + kMusicBlock,
                     [](unsigned char b) { return b == 0; });
}

// The music names in the folder, by number, and the first name that
// would be one of a put's but for its case or its digits.
struct MusicNames {
  bool present[kMostMusicNames];
  char misnamed[256];
  char proper[8];
};

void NoteMusicName(const char* name, EntryKind /*kind*/, void* context) {
  auto& names = *static_cast<MusicNames*>(context);
  int number = -1;
  char proper[8];
  const PutName role = PutNameOf(name, &number, proper);
  if (role == PutName::kMusic) {
    names.present[number] = true;
  } else if (role == PutName::kMisnamed && names.misnamed[0] == '\0') {
    std::snprintf(names.misnamed, sizeof names.misnamed, "%s", name);
    std::memcpy(names.proper, proper, sizeof proper);
  }
}

// The records, MUS00 on until the first that is missing.
std::size_t CountRecords(const MusicNames& names) {
  std::size_t count = 0;
  while (count < kMostMusicNames && names.present[count]) {
    ++count;
  }
  return count;
}

class Put {
 public:
  Put(Run& state, const Options& chosen, PutSpace& room)
      : run(state),
        options(chosen),
        space(room),
        plan(room.plan),
        writer(*run.folders, run.writing, run.messages,
               WriteChoices{options.noClobber, options.sync},
               {target, inPlace ? nullptr : &run.image.File(),
                options.action == Options::Action::kList}) {}

  int Go();

 private:
  bool OpenTarget();
  bool CheckImage();
  bool ReadFile(const char* name, unsigned char* dest, std::size_t capacity,
                std::size_t* length);
  bool ListNames(MusicNames* names);
  bool ReadDriver();
  bool CheckNoGap(const MusicNames& names, std::size_t count);
  bool ReadRecords(std::size_t count);
  bool ReadFiles();
  bool RefuseFaultyFiles();
  bool CheckRecord(std::size_t k);
  bool CheckDisk();
  bool PlaceRecords();
  bool PlaceAnew();
  bool MakePatches();
  bool CheckExtents();
  void RefuseOverlap();
  bool CutAsItWouldBe();
  void List() const;
  bool InputUnchanged();
  void TellPut(TextStream stream);
  int Write();
  int WriteToStandardOutput();
  template <class... Values>
  void Refuse(const char* subject, Code code, const MessageArgs& args,
              const char* english, Values... values);
  template <class... Values>
  void RefuseFile(const char* subject, Code code, const MessageArgs& args,
                  const char* english, Values... values);
  const char* Shown(const char* name);
  // The disk put into, as read.
  const DiskCut& Cut() const { return run.disks.Chosen(); }

  Run& run;
  const Options& options;
  PutSpace& space;
  PutPlan& plan;
  const bool inPlace = options.output == nullptr;
  const bool toStandardOutput =
      options.output != nullptr && std::strcmp(options.output, "-") == 0;
  const char* const target = inPlace ? options.image : options.output;
  // The target's folder and name in it.
  char targetFolder[8192] = {};
  const char* folderGiven = nullptr;
  const char* targetName = nullptr;
  PlanWriter writer;
  // How the image stood when opened, where the system tells.
  FileStatus imageStatus = {};
  bool imageKnown = false;
  char shown[8192] = {};
  // Files told as wrong so far: every one is told before the put is
  // refused, so that one try shows all that must be mended.
  int faultyFiles = 0;
};

// A file of the folder, as messages name it and as it is opened: the
// folder's path was found to have room for the longest name.
const char* Put::Shown(const char* name) {
  return JoinPath(options.directory, name, shown, sizeof shown);
}

// Reads at most `capacity` bytes of the file `name`; false (told) when it
// cannot be read or holds more.
bool Put::ReadFile(const char* name, unsigned char* dest, std::size_t capacity,
                   std::size_t* length) {
  const char* path = Shown(name);
  InputFile file;
  file.ReadThrough(*run.inputs);
  // Without waiting: a FIFO of that name would never end a read.
  if (!file.Open(path, InputFile::kRegularOnly)) {
    ++faultyFiles;
    run.messages.ReportError(path,
                             file.Error() == kNotRegular
                                 ? Code::kNotARegularFile
                                 : Code::kCannotOpen,
                             file.Error());
    return false;
  }
  // One byte more than it may hold tells a file that is too long.
  *length = file.Read(dest, capacity + 1);
  if (file.Error() != 0) {
    ++faultyFiles;
    run.messages.ReportError(path, Code::kReadFailed, file.Error());
    return false;
  }
  return true;
}

// Tells why nothing is put: `english` is a format of the catalog, of
// `values`.
template <class... Values>
void Put::Refuse(const char* subject, Code code, const MessageArgs& args,
                 const char* english, Values... values) {
  run.messages.Tell(subject, code, args,
                    [&](Words say, char* out, std::size_t capacity) {
                      if constexpr (sizeof...(values) == 0) {
                        std::snprintf(out, capacity, "%s", say(english));
                      } else {
                        std::snprintf(out, capacity, say(english), values...);
                      }
                    });
}

// Tells why a file of the folder cannot be put, and counts it.
template <class... Values>
void Put::RefuseFile(const char* subject, Code code, const MessageArgs& args,
                     const char* english, Values... values) {
  ++faultyFiles;
  Refuse(subject, code, args, english, values...);
}

// A music file must be one whole record, as a cut would find it.
bool Put::CheckRecord(std::size_t k) {
  const Span& record = plan.records[k];
  const unsigned char* bytes = plan.given + record.offset;
  const PlannedFile name = DiskCut::MusicName(k);
  MessageArgs args;
  args.Text("file", name.name).Number("size", record.length);
  if (record.length == 0 || record.length % kMusicBlock != 0) {
    RefuseFile(Shown(name.name), Code::kNotARecord, args,
               N_("not a music record: %u bytes; it must be a whole number "
                  "of 128-byte blocks"),
               static_cast<unsigned>(record.length));
    return false;
  }
  if (!StartsRecord(bytes)) {
    RefuseFile(Shown(name.name), Code::kNotARecord, args,
               N_("not a music record: its first word is 0x%04X; it must be "
                  "from 0x0001 to 0x%04X"),
               static_cast<unsigned>(LeadWord(bytes)),
               static_cast<unsigned>(kMaxLeadWord));
    return false;
  }
  const std::size_t blocks = record.length / kMusicBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    const bool goesOn = GoesOn(bytes + b * kMusicBlock);
    if (goesOn != (b + 1 < blocks)) {
      RefuseFile(Shown(name.name), Code::kNotARecord, args,
                 goesOn ? N_("not a whole music record: its last block says "
                             "that more follow (its last byte is not 0)")
                        : N_("not one music record: block %u of %u ends it "
                             "(its last byte is 0)"),
                 static_cast<unsigned>(b + 1), static_cast<unsigned>(blocks));
      return false;
    }
  }
  return true;
}

// The names of the files' folder; false (told) where it cannot be read,
// or a name would be one of a put's but for its case or digits, which
// refuses the put: taken for no record, it would lose one.
bool Put::ListNames(MusicNames* names) {
  const char* const where =
      options.directory != nullptr ? options.directory : ".";
  if (JoinPath(options.directory, kDriverName, shown, sizeof shown) ==
      nullptr) {
    run.messages.Report(where, Code::kNameTooLong, ReasonText(ENAMETOOLONG));
    return false;
  }
  const int listed = run.folders->ListFolder(where, NoteMusicName, names);
  if (listed != 0) {
    run.messages.ReportError(where, Code::kReadFailed, listed);
    return false;
  }
  if (names->misnamed[0] == '\0') {
    return true;
  }
  ++faultyFiles;
  const char* const proper = names->proper;
  MessageArgs args;
  args.Text("file", names->misnamed);
  if (proper[0] != '\0') {
    args.Text("proper", proper);
  }
  run.messages.Tell(
      Shown(names->misnamed), Code::kMisnamedFile, args,
      [&](Words say, char* out, std::size_t capacity) {
        if (proper[0] != '\0') {
          std::snprintf(out, capacity,
                        say("is not a name melsep reads: call it %s, or "
                            "move it away"),
                        proper);
        } else {
          std::snprintf(out, capacity, "%s",
                        say("is not a name melsep reads: the records are "
                            "MUS00 to MUS96; move it away"));
        }
      });
  return false;
}

// DRIVER, of a driver's length; false (told) when it is not.
bool Put::ReadDriver() {
  std::size_t length = 0;
  if (!ReadFile(kDriverName, plan.driver, kDriverBytes, &length)) {
    return false;
  }
  if (length == kDriverBytes) {
    return true;
  }
  const MessageArgs args =
      MessageArgs{}.Number("size", static_cast<long long>(length));
  if (length > kDriverBytes) {
    RefuseFile(Shown(kDriverName), Code::kDriverSize, args,
               N_("more than the %u bytes of a driver"),
               static_cast<unsigned>(kDriverBytes));
  } else {
    RefuseFile(Shown(kDriverName), Code::kDriverSize, args,
               N_("%u bytes; a driver must be %u"),
               static_cast<unsigned>(length),
               static_cast<unsigned>(kDriverBytes));
  }
  return false;
}

// A record missing before another; false (told) where there is one.
bool Put::CheckNoGap(const MusicNames& names, std::size_t count) {
  for (std::size_t later = count + 1; later < kMostMusicNames; ++later) {
    if (names.present[later]) {
      const PlannedFile missing = DiskCut::MusicName(count);
      const PlannedFile found = DiskCut::MusicName(later);
      RefuseFile(
          Shown(missing.name), Code::kRecordGap,
          MessageArgs{}.Text("missing", missing.name).Text("found", found.name),
          N_("missing, but %s is there; the records must go from MUS00 "
             "on without a gap"),
          found.name);
      return false;
    }
  }
  return true;
}

// The first `count` records, each checked, back to back; false (told)
// when one is wrong, or they are more than the area holds. A wrong one
// takes no room, so that those after it are still read and checked.
bool Put::ReadRecords(std::size_t count) {
  // Each record is a block at least, so that the area's room runs out
  // before the records' count does.
  std::size_t used = 0;
  bool full = false;
  bool whole = true;
  std::size_t k = 0;
  for (; k < count; ++k) {
    const PlannedFile name = DiskCut::MusicName(k);
    const std::size_t room = kScannedBytes - used;
    full = k == kMostRecords;
    if (full) {
      break;
    }
    std::size_t length = 0;
    if (!ReadFile(name.name, plan.given + used, room, &length)) {
      whole = false;
      continue;
    }
    full = length > room;
    if (full) {
      break;
    }
    plan.records[k] = Span{static_cast<std::uint32_t>(used),
                           static_cast<std::uint32_t>(length)};
    plan.recordCount = k + 1;
    if (CheckRecord(k)) {
      used += length;
    } else {
      whole = false;
    }
  }
  if (full) {
    RefuseFile(Shown(DiskCut::MusicName(k).name), Code::kAreaFull,
               MessageArgs{}.Number("area", kMusicAreaBytes),
               N_("the records up to this one are more than the music area "
                  "holds (%u bytes)"),
               static_cast<unsigned>(kMusicAreaBytes));
    return false;
  }
  return whole;
}

// DRIVER, then MUS00 on without a gap, each checked; false (told) when
// one is wrong, after every file is checked.
bool Put::ReadFiles() {
  MusicNames names{};
  if (!ListNames(&names)) {
    return RefuseFaultyFiles();
  }
  const std::size_t count = CountRecords(names);
  const bool driver = ReadDriver();
  const bool records = ReadRecords(count);
  const bool gapless = CheckNoGap(names, count);
  if (driver && records && gapless) {
    return true;
  }
  return RefuseFaultyFiles();
}

// The one line that ends a put refused for its files, after a line for
// each; false.
bool Put::RefuseFaultyFiles() {
  if (faultyFiles > 0) {
    Refuse(options.image, Code::kPutRefused,
           MessageArgs{}.Number("files", faultyFiles),
           faultyFiles == 1 ? N_("%d file cannot be put: nothing is put")
                            : N_("%d files cannot be put: nothing is put"),
           faultyFiles);
  }
  return false;
}

// The disk must be whole where a put writes, and not protected.
bool Put::CheckDisk() {
  const char* path = options.image;
  for (const D88Image::RunReport& report : Cut().reports) {
    if (!report.Complete()) {
      Refuse(path, Code::kPutNeedsEverySector,
             MessageArgs{}.Number("disk", Cut().disk + 1),
             N_("disk %d lacks sectors that a put writes, as told above: "
                "nothing is put"),
             Cut().disk + 1);
      return false;
    }
  }
  if (Cut().header.writeProtected) {
    Refuse(path, Code::kWriteProtected,
           MessageArgs{}.Number("disk", Cut().disk + 1),
           N_("disk %d is write-protected: clear its flag (bit 0x10 of "
              "byte 0x1A of its header, or the emulator's switch) to put "
              "files into it"),
           Cut().disk + 1);
    return false;
  }
  return true;
}

// Packs the records from the area's start; the rest of it is zeros.
bool Put::PlaceAnew() {
  std::uint32_t at = 0;
  for (std::size_t k = 0; k < plan.recordCount; ++k) {
    plan.places[k] = at;
    at += plan.records[k].length;
  }
  if (at > kMusicAreaBytes) {
    // A record may end with the one block of zeros that a cut gives it
    // past the area, when the area's last block goes on.
    const Span& last = plan.records[plan.recordCount - 1];
    const unsigned char* tail =
        plan.given + last.offset + last.length - kMusicBlock;
    const bool zeros = AllZeros(tail);
    if (at != kScannedBytes || !zeros) {
      Refuse(options.image, Code::kAreaFull,
             MessageArgs{}
                 .Number("size", at)
                 .Number("area", static_cast<long long>(kMusicAreaBytes)),
             N_("the records are %u bytes together, more than the music "
                "area holds (%u)"),
             static_cast<unsigned>(at), static_cast<unsigned>(kMusicAreaBytes));
      return false;
    }
  }
  std::memset(plan.area, 0, sizeof plan.area);
  plan.repack = true;
  return true;
}

// Each record back in its own place when each has the length of the one
// a cut finds there; packed anew with --repack; else refused.
bool Put::PlaceRecords() {
  bool same = plan.recordCount == Cut().recordCount;
  for (std::size_t k = 0; same && k < plan.recordCount; ++k) {
    same = plan.records[k].length == Cut().records[k].length;
  }
  if (same) {
    std::memcpy(plan.area, Cut().area, kMusicAreaBytes);
    std::memset(plan.area + kMusicAreaBytes, 0,
                sizeof plan.area - kMusicAreaBytes);
    for (std::size_t k = 0; k < plan.recordCount; ++k) {
      plan.places[k] = Cut().records[k].offset;
    }
  } else if (options.repack) {
    if (!PlaceAnew()) {
      return false;
    }
  } else {
    const std::size_t both = std::min(plan.recordCount, Cut().recordCount);
    for (std::size_t k = 0; k < both; ++k) {
      if (plan.records[k].length == Cut().records[k].length) {
        continue;
      }
      const PlannedFile name = DiskCut::MusicName(k);
      RefuseFile(Shown(name.name), Code::kRecordLengthChanged,
                 MessageArgs{}
                     .Text("file", name.name)
                     .Number("size", plan.records[k].length)
                     .Number("onDisk", Cut().records[k].length),
                 N_("%u bytes, where the disk's record is %u: give --repack to "
                    "pack the records anew"),
                 static_cast<unsigned>(plan.records[k].length),
                 static_cast<unsigned>(Cut().records[k].length));
    }
    if (faultyFiles > 0) {
      return RefuseFaultyFiles();
    }
    Refuse(options.image, Code::kRecordCountChanged,
           MessageArgs{}
               .Number("given", static_cast<long long>(plan.recordCount))
               .Number("onDisk", static_cast<long long>(Cut().recordCount)),
           N_("%u records given, where disk %d holds %u: give --repack to "
              "pack the records anew"),
           static_cast<unsigned>(plan.recordCount), Cut().disk + 1,
           static_cast<unsigned>(Cut().recordCount));
    return false;
  }
  for (std::size_t k = 0; k < plan.recordCount; ++k) {
    std::memcpy(plan.area + plan.places[k], plan.given + plan.records[k].offset,
                plan.records[k].length);
  }
  // Past the area the disk holds nothing: a cut gives zeros there.
  const unsigned char* past = plan.area + kMusicAreaBytes;
  if (!AllZeros(past)) {
    const PlannedFile name = DiskCut::MusicName(plan.recordCount - 1);
    RefuseFile(Shown(name.name), Code::kNotARecord,
               MessageArgs{}.Text("file", name.name),
               N_("its last block lies past the music area, where a record can "
                  "hold only zeros"));
    return RefuseFaultyFiles();
  }
  return true;
}

// Each sector that changes must lie in the disk's own bytes, as its size
// field gives them: a track's offset may point anywhere in the file, into
// another disk too, which a put must not change.
bool Put::CheckExtents() {
  const D88Image& image = run.image;
  const std::int64_t start = image.DiskOffset(Cut().disk);
  const std::int64_t end = image.DiskEnd(Cut().disk);
  for (std::size_t i = 0; i < plan.patchCount; ++i) {
    const Patch& patch = plan.patches[i];
    const std::int64_t last = patch.offset + patch.length;
    if (!patch.change || (patch.offset >= start && last <= end)) {
      continue;
    }
    const std::int64_t outside =
        patch.offset >= start && patch.offset < end ? last - 1 : patch.offset;
    const int other = DiskHolding(image, run.disks.summary.distinct, outside);
    const D88Image::SectorRecord& sector =
        Cut().reports[patch.run].sectors[patch.sector];
    MessageArgs args;
    args.Number("disk", Cut().disk + 1)
        .Number("c", sector.c)
        .Number("h", sector.h)
        .Number("r", sector.r);
    if (other >= 0) {
      args.Number("in", other + 1);
    }
    run.messages.Tell(
        options.image, Code::kDisksOverlap, args,
        [&](Words say, char* out, std::size_t capacity) {
          if (other >= 0) {
            std::snprintf(out, capacity,
                          say("disk %d's sector C%d H%d R%d lies in disk %d: "
                              "a put would change that disk too: nothing is "
                              "put"),
                          Cut().disk + 1, sector.c, sector.h, sector.r,
                          other + 1);
          } else {
            std::snprintf(out, capacity,
                          say("disk %d's sector C%d H%d R%d lies outside the "
                              "disk, in no disk: nothing is put"),
                          Cut().disk + 1, sector.c, sector.h, sector.r);
          }
        });
    return false;
  }
  return true;
}

// The disk's tracks share bytes where the put would write.
void Put::RefuseOverlap() {
  Refuse(options.image, Code::kSectorsOverlap,
         MessageArgs{}.Number("disk", Cut().disk + 1),
         N_("disk %d's sectors lie over one another, so that a put would "
            "change what it cuts: nothing is put"),
         Cut().disk + 1);
}

// Every sector of the runs with its new bytes, in the file's order; false
// (told) where two share bytes.
bool Put::MakePatches() {
  plan.patchCount = 0;
  for (int r = 0; r < kRunCount; ++r) {
    const SectorRun& where = *kRuns[r];
    const D88Image::RunReport& report = Cut().reports[r];
    const unsigned char* now = r == 0 ? plan.driver : plan.area;
    const unsigned char* before = r == 0 ? Cut().driver : Cut().area;
    const int base = r == 0 ? 0 : where.bufferOffset;
    for (int k = 0; k < report.RecordsKept(); ++k) {
      const int from = base + k * kSectorBytes;
      const int length =
          std::min(kSectorBytes, where.length - k * kSectorBytes);
      Patch& patch = plan.patches[plan.patchCount++];
      patch.offset =
          report.sectors[k].offset + static_cast<std::int64_t>(kSectorHeader);
      patch.bytes = now + from;
      patch.length = static_cast<std::uint32_t>(length);
      patch.run = r;
      patch.sector = k;
      patch.change = std::memcmp(now + from, before + from,
                                 static_cast<std::size_t>(length)) != 0;
    }
  }
  Patch* patches = plan.patches;
  std::sort(patches, patches + plan.patchCount,
            [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < plan.patchCount; ++i) {
    if (patches[i - 1].offset + patches[i - 1].length > patches[i].offset) {
      RefuseOverlap();
      return false;
    }
  }
  return true;
}

// Cuts the image as the put would leave it, through the patches, and
// holds it to the plan: the same sectors in the same places, the files
// put, the records where they were placed. A disk whose tracks lie over
// each other, so that new bytes would change a header a walk reads,
// fails here.
bool Put::CutAsItWouldBe() {
  PatchedView view{&run.image.File(), plan.patches, plan.patchCount};
  D88Image image;
  image.ReadThrough(kViewCalls);
  image.ReadsInto(&space.window);
  DiskCut& again = space.check;
  bool same = image.OpenHandle(reinterpret_cast<InputCalls::Handle>(&view)) &&
              image.SelectDisk(Cut().disk);
  if (same) {
    ReadDisk(image, Cut().disk, run.disks.summary.distinct, again);
    same = image.Error() == 0;
  }
  for (int r = 0; same && r < kRunCount; ++r) {
    const D88Image::RunReport& before = Cut().reports[r];
    const D88Image::RunReport& after = again.reports[r];
    same = after.Complete() && after.sectorCount == before.sectorCount;
    for (int k = 0; same && k < after.RecordsKept(); ++k) {
      same = after.sectors[k].offset == before.sectors[k].offset;
    }
  }
  same = same && std::memcmp(again.driver, plan.driver, kDriverBytes) == 0 &&
         std::memcmp(again.area, plan.area, kMusicAreaBytes) == 0 &&
         again.recordCount == plan.recordCount;
  for (std::size_t k = 0; same && k < plan.recordCount; ++k) {
    same = again.records[k].offset == plan.places[k] &&
           again.records[k].length == plan.records[k].length;
  }
  run.image.File().Seek(0);
  if (!same) {
    RefuseOverlap();
  }
  return same;
}

// The plan, a line an item: where it goes, each run's sectors that
// change (with --verbose, every sector), and each record's place.
void Put::List() const {
  TextOut& out = run.text;
  char image[4096];
  Escape(options.image, false, image, sizeof image);
  char output[4096];
  Escape(toStandardOutput ? "standard output" : target, false, output,
         sizeof output);
  out.Print("put into disk %d of %s, written to %s%s\n", Cut().disk + 1, image,
            output, inPlace ? " in place" : "");
  for (int r = 0; r < kRunCount; ++r) {
    const SectorRun& where = *kRuns[r];
    int changes = 0;
    for (std::size_t i = 0; i < plan.patchCount; ++i) {
      changes += plan.patches[i].run == r && plan.patches[i].change ? 1 : 0;
    }
    out.Print("run %-8s %2d sector%s, %d to change\n", where.label,
              SectorsOf(where), SectorsOf(where) == 1 ? "" : "s", changes);
    for (std::size_t i = 0; i < plan.patchCount; ++i) {
      const Patch& patch = plan.patches[i];
      if (patch.run == r && (patch.change || options.verbose)) {
        const D88Image::SectorRecord& sector =
            Cut().reports[r].sectors[patch.sector];
        out.Print("  sector C%d H%d R%d at 0x%llX, %u bytes%s\n", sector.c,
                  sector.h, sector.r,
                  static_cast<unsigned long long>(patch.offset),
                  static_cast<unsigned>(patch.length),
                  patch.change ? ", changes" : "");
      }
    }
  }
  char sha256[FileSums::kHexCapacity];
  out.Print(
      "file %s %5u bytes, sha256 %s\n", kDriverName,
      static_cast<unsigned>(kDriverRun.length),
      SumBytes(plan.driver, kDriverRun.length, kSha256).Hex(kSha256, sha256));
  for (std::size_t k = 0; k < plan.recordCount; ++k) {
    const Span& record = plan.records[k];
    out.Print("file %s  %5u bytes at 0x%04X of the music area%s, sha256 %s\n",
              DiskCut::MusicName(k).name, static_cast<unsigned>(record.length),
              static_cast<unsigned>(plan.places[k]),
              plan.repack ? "" : ", its own place",
              SumBytes(plan.given + record.offset, record.length, kSha256)
                  .Hex(kSha256, sha256));
  }
  if (plan.repack) {
    out.Print("records packed anew; the rest of the music area is zeros\n");
  }
}

// Whether the image is as it stood when opened: what a new image is made
// of must not have changed while it was copied.
bool Put::InputUnchanged() {
  FileStatus now{};
  if (!imageKnown || run.image.File().Status(&now) != 0 ||
      SameFile(imageStatus, now, true)) {
    return true;
  }
  Refuse(options.image, Code::kImageChanged, MessageArgs{},
         ReasonText(kChanged));
  return false;
}

// A line for each file put, once the image stands: on standard error
// where the image went to standard output.
void Put::TellPut(TextStream stream) {
  char line[32];
  for (std::size_t k = 0; k <= plan.recordCount; ++k) {
    const int length =
        std::snprintf(line, sizeof line, "putting ... %s\n",
                      k == 0 ? kDriverName : DiskCut::MusicName(k - 1).name);
    run.text.Write(stream, line, static_cast<std::size_t>(length));
  }
}

// The image written whole, with the new sectors: the input replaced, or a
// new file, in one step.
int Put::Write() {
  PatchedStream stream{&run.image.File(), plan.patches, plan.patchCount, 0, 0};
  run.image.File().Seek(0);
  WriteResult result = writer.WriteFile(
      targetName, OutputTransaction::ByteSource{NextOfPatchedStream, &stream},
      inPlace && imageKnown ? &imageStatus : nullptr);
  if (result == WriteResult::kWritten && !InputUnchanged()) {
    writer.Abandon();
    result = WriteResult::kFailed;
  }
  // Read to its end: closed before it is replaced, which Windows allows of
  // no file that is open.
  run.image.Open(nullptr);
  if (result != WriteResult::kWritten) {
    return 1;
  }
  result = writer.Finish();
  if (result != WriteResult::kWritten) {
    return 1;
  }
  run.written = Written::kImage;
  if (!options.json && !options.quiet) {
    TellPut(TextStream::kOutput);
  }
  return 0;
}

// The image on standard output: not all or nothing, as a pipe takes bytes
// as they come, so the whole put is tried first and nothing is told of it
// but a failure until every byte is out.
int Put::WriteToStandardOutput() {
  StandardOutputTakesBytes();
  PatchedStream stream{&run.image.File(), plan.patches, plan.patchCount, 0, 0};
  run.image.File().Seek(0);
  for (;;) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    const int error = NextOfPatchedStream(&stream, &data, &length);
    if (error != 0) {
      run.messages.ReportError(options.image, Code::kReadFailed, error);
      return 1;
    }
    if (length == 0 || run.folders->Caught() != 0) {
      break;
    }
    run.text.Write(TextStream::kOutput, reinterpret_cast<const char*>(data),
                   length);
    if (run.text.StandardOutputError() != 0) {
      return 1;  // told as the run ends
    }
  }
  run.text.Flush();
  if (run.folders->Caught() != 0 || run.text.StandardOutputError() != 0 ||
      !InputUnchanged()) {
    return 1;
  }
  if (!options.quiet) {
    TellPut(TextStream::kError);
  }
  return 0;
}

// The target's folder, locked before the image is read, so that two puts
// into one image go one after the other, each reading what the other
// wrote. false (told) where it cannot be had.
bool Put::OpenTarget() {
  bool fits = true;
  folderGiven =
      FolderOf(target, targetFolder, sizeof targetFolder, &targetName, &fits);
  if (!fits) {
    run.messages.Report(target, Code::kNameTooLong, ReasonText(ENAMETOOLONG));
    return false;
  }
  if (*targetName == '\0') {
    run.messages.ReportError(target, Code::kWriteFailed, EISDIR);
    return false;
  }
  return writer.Open(Destination{folderGiven, nullptr}, targetName) ==
         WriteResult::kWritten;
}

// How the image stands, and whether a new one may take its place: one of
// several names would lose the others; then whatever the target's name
// holds must be replaceable, the image's access and owner kept.
bool Put::CheckImage() {
  const int asked = run.image.File().OpenedStatus(&imageStatus);
  imageKnown = asked == 0;
  if (asked != 0 && asked != ENOSYS) {
    run.messages.ReportError(options.image, Code::kReadFailed, asked);
    return false;
  }
  if (inPlace && imageKnown && imageStatus.links > 1) {
    Refuse(options.image, Code::kImageHasLinks,
           MessageArgs{}.Number("links",
                                static_cast<long long>(imageStatus.links)),
           N_("has %llu names (hard links); a put would split them: give -o "
              "NEW"),
           static_cast<unsigned long long>(imageStatus.links));
    return false;
  }
  // A copy is made with the image's permission bits, as cp makes it.
  writer.MakeFilesWith(imageKnown && imageStatus.type == FileType::kRegular
                           ? imageStatus.mode & 0777U
                           : 0666U);
  return toStandardOutput || writer.Check(targetName) == WriteResult::kWritten;
}

int Put::Go() {
  if (!toStandardOutput && !OpenTarget()) {
    return 1;
  }
  // An image that does not open is told in the one form, as in a batch: the
  // plain cut's fixed line is the cut's alone. One put in place must be a
  // file: a FIFO there would wait for ever.
  ImageTask task{options.image, nullptr, nullptr, true, false};
  task.opening =
      InputFile::kKeepStatus | (inPlace ? InputFile::kRegularOnly : 0U);
  const Outcome planned = ReadChosenDisk(run, options, task);
  if (planned != Outcome::kCut && planned != Outcome::kWarned) {
    return 1;
  }
  plan.image = options.image;
  plan.output = options.output;
  plan.disk = Cut().disk;
  if (!CheckImage() || !CheckDisk() || !ReadFiles() || !PlaceRecords() ||
      !MakePatches() || !CheckExtents() || !CutAsItWouldBe()) {
    return 1;
  }
  const bool list = options.action == Options::Action::kList;
  if (list && !options.json) {
    List();
    return 0;
  }
  const int status = list               ? 0
                     : toStandardOutput ? WriteToStandardOutput()
                                        : Write();
  if (options.json && status == 0) {
    PrintPutJson(run.messages, Cut(), plan, !list);
  }
  return status;
}

}  // namespace

PutName PutNameOf(const char* name, int* number, char proper[8]) {
  proper[0] = '\0';
  const std::size_t length = std::strlen(name);
  constexpr std::size_t kDriverLength = sizeof kDriverName - 1;
  constexpr std::size_t kPrefixLength = sizeof kMusicPrefix - 1;
  if (length == kDriverLength &&
      SameWordAnyCase(name, kDriverName, kDriverLength)) {
    std::memcpy(proper, kDriverName, sizeof kDriverName);
    return std::strcmp(name, kDriverName) == 0 ? PutName::kDriver
                                               : PutName::kMisnamed;
  }
  if (length <= kPrefixLength ||
      !SameWordAnyCase(name, kMusicPrefix, kPrefixLength)) {
    return PutName::kOther;
  }
  // Its value, as far as two digits hold it: past them it has no name.
  int value = 0;
  for (std::size_t i = kPrefixLength; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return PutName::kOther;
    }
    value = std::min(kMostMusicNames, value * 10 + (name[i] - '0'));
  }
  if (value < kMostMusicNames) {
    std::memcpy(proper,
                DiskCut::MusicName(static_cast<std::size_t>(value)).name,
                kMusicNameLength + 1);
  }
  if (length == kMusicNameLength &&
      std::strncmp(name, kMusicPrefix, kPrefixLength) == 0) {
    *number = value;
    return PutName::kMusic;
  }
  return PutName::kMisnamed;
}

int RunPut(Run& run, const Options& options) {
  if (std::strcmp(options.image, "-") == 0 && options.output == nullptr) {
    run.messages.Report("-", Code::kPutIntoStandardInput,
                        N_("standard input cannot be put into; give -o "
                           "NEW.d88"));
    return 1;
  }
  if (options.output != nullptr && std::strcmp(options.output, "-") == 0 &&
      StandardOutputIsTerminal()) {
    run.messages.Report("-", Code::kOutputIsTerminal,
                        N_("standard output is a terminal, which an image "
                           "would garble: send it to a file or a pipe"));
    return 1;
  }
  auto* space = static_cast<PutSpace*>(MapZeroedMemory(sizeof(PutSpace)));
  if (space == nullptr) {
    run.messages.Report(nullptr, Code::kOutOfMemory, ReasonText(ENOMEM));
    return 1;
  }
  const int status = Put(run, options, *space).Go();
  UnmapMemory(space, sizeof(PutSpace));
  return status;
}
