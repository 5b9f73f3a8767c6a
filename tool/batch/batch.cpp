#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "console.h"
#include "cut/image_cut.h"
#include "cut/read_disks.h"
#include "d88_image.h"
#include "error_codes.h"
#include "memory.h"
#include "run/run.h"
#include "threads.h"
#include "words/json.h"
#include "words/messages.h"
#include "words/names.h"
#include "words/progress.h"
#include "write/output_transaction.h"
#include "write/paths.h"
#include "write/plan_writer.h"

namespace {

// Every image is found before the first is cut, so that the bar knows the
// total and a folder the batch makes is never searched. The paths and
// folders live in pools mapped from the system, grown as they fill: a
// batch takes as many images as memory holds.
//
// Deeper than any real collection, and a bound on the search's recursion
// that any stack holds; the message names it.
constexpr int kMaxDepth = 256;
// The bar's width where --progress draws it on no terminal.
constexpr int kPipeColumns = 80;
constexpr std::size_t kPathCapacity = 4096;
// What a worker holds open at once for an image of a few folders deep: the
// image, its folders on the way, its files until they are flushed. More is
// waited for (see WaitForDescriptor), and a transaction that holds files
// gives them up before it fails for want of one.
constexpr int kDescriptorsPerWorker = 16;

// An image that fails before it is cut: why.
constexpr std::uint8_t kFolderTooLong = 1;
constexpr std::uint8_t kInsideAnother = 2;

struct Image {
  std::uint32_t path;    // into text
  std::uint32_t folder;  // below the output folder
  std::uint8_t failure;  // 0, or why it cannot be cut
  bool hasFiles;         // cut, or skipped as its files were there
  bool found;            // by the search, not given: a file, or nothing
};

// A name of the table of taken folder names, case-folded, in text.
struct Key {
  std::uint32_t at;
  std::uint32_t length;
  std::uint8_t kind;
};

// What a folder name stands for in the table of taken names: an image's
// own folder, or the folder above a name that some image's folder passes
// through and a cut may write (see IsCutName).
enum KeyKind : std::uint8_t { kImageFolder = 1, kAboveCutName = 2 };

std::uint32_t Hash(const char* text, std::size_t length) {
  std::uint32_t hash = 2166136261U;
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619U;
  }
  return hash;
}

// How a folded folder name stands to those taken.
enum class Verdict : std::uint8_t {
  kFree,
  kTaken,   // another image's folder, or one that a cut writes: a suffix
            // on its last part helps
  kInside,  // a folder on its way is one that another image's cut writes
};

// Hands `visit` each part of the folded name but its first that is a name
// a cut writes: the length of the folder above it, and where it ends.
// False when `visit` stopped the walk.
template <class Visit>
bool EachCutName(const char* folded, std::size_t length, Visit visit) {
  for (std::size_t start = 0; start < length;) {
    std::size_t end = start;
    while (end < length && !IsSeparator(folded[end])) {
      ++end;
    }
    if (start > 0 && IsCutName(folded + start, end - start) &&
        !visit(start - 1, end)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// The search of one folder: `path` and `parent` (its place below the
// output folder) are buffers that it extends for its subfolders.
struct Walk {
  char path[kPathCapacity];
  std::size_t pathLength;
  char parent[kPathCapacity];
  std::size_t parentLength;
};

// Appends "/name" to a walk buffer; false when it does not fit.
bool Extend(char* buffer, std::size_t* length, const char* name,
            char separator) {
  const std::size_t extended =
      AppendPath(buffer, *length, kPathCapacity, name, separator);
  *length = extended > 0 ? extended : *length;
  return extended > 0;
}

}  // namespace

// Each pool is an array mapped from the system and its room, grown by
// RoomFor. Offsets into text are 32 bits: Store keeps it below 4 GiB, and
// so the images below 2^30, as each stores at least four bytes.
struct BatchPools {
  Image* images;
  std::size_t imageCount;
  std::size_t imageRoom;
  char* text;
  std::size_t textUsed;
  std::size_t textRoom;
  // The names of the folders being searched, a stack: each folder's names
  // are read, sorted, walked, then dropped.
  char* names;
  std::size_t namesUsed;
  std::size_t namesRoom;
  std::uint32_t* order;  // into names; each name has its kind first
  std::size_t orderUsed;
  std::size_t orderRoom;
  // The table of taken folder names: 0 is free, else a key's index plus
  // one. A power of two at least twice the keys.
  std::uint32_t* taken;
  std::size_t slots;  // of the table, in use
  std::size_t takenRoom;
  Key* keys;
  std::size_t keyCount;
  std::size_t keyRoom;
  bool full;  // the system had no more memory: the batch cuts nothing
  // Where MakeFoldersUnique spells a folder's name, and its folded form.
  char folder[kPathCapacity];
  char folded[4 * kPathCapacity + 1];
};

namespace {

// The folders of a batch's images, in the pools: each image's path and
// folder, and the table of the folder names taken.
class FolderNames {
 public:
  explicit FolderNames(BatchPools* pools) : search(pools) {}

  // Appends `length` bytes of `text` and a terminator; false when full.
  bool Store(const char* text, std::size_t length, std::uint32_t* at) {
    const std::size_t end = search->textUsed + length + 1;
    if (end > UINT32_MAX || !RoomFor(&search->text, &search->textRoom, end)) {
      search->full = true;
      return false;
    }
    *at = static_cast<std::uint32_t>(search->textUsed);
    std::memcpy(search->text + search->textUsed, text, length);
    search->text[search->textUsed + length] = '\0';
    search->textUsed += length + 1;
    return true;
  }

  // Takes the image at `path`, to be cut below `parent` (the folders it was
  // found in, or "") into its stem's folder.
  void AddImage(const char* path, const char* parent, const char* name,
                bool found = false) {
    if (!RoomFor(&search->images, &search->imageRoom, search->imageCount + 1)) {
      search->full = true;
      return;
    }
    const std::size_t stem = StemLength(name);
    char folder[kPathCapacity];
    const int length =
        std::snprintf(folder, sizeof folder, "%s%s%.*s", parent,
                      *parent != '\0' ? "/" : "", static_cast<int>(stem), name);
    Image& image = search->images[search->imageCount];
    image = Image{};
    image.found = found;
    if (length < 0 || static_cast<std::size_t>(length) + 16 > sizeof folder) {
      // Told in its turn, as every image is.
      image.failure = kFolderTooLong;
      folder[0] = '\0';
    }
    if constexpr (kPathSeparator != '/') {
      for (char* p = folder; *p != '\0'; ++p) {
        *p = *p == '/' ? kPathSeparator : *p;
      }
    }
    if (Store(path, std::strlen(path), &image.path) &&
        Store(folder, std::strlen(folder), &image.folder)) {
      ++search->imageCount;
    }
  }

  // Where the folded name of `length` bytes is in the table: its slot, or
  // the free one it would take.
  std::size_t Slot(const char* folded, std::size_t length) const {
    const std::size_t mask = search->slots - 1;
    std::size_t slot = Hash(folded, length) & mask;
    for (; search->taken[slot] != 0; slot = (slot + 1) & mask) {
      const Key& key = search->keys[search->taken[slot] - 1];
      if (key.length == length &&
          std::memcmp(search->text + key.at, folded, length) == 0) {
        break;
      }
    }
    return slot;
  }

  const Key* Find(const char* folded, std::size_t length) {
    const std::uint32_t taken = search->taken[Slot(folded, length)];
    return taken != 0 ? &search->keys[taken - 1] : nullptr;
  }

  // Notes the folded name (in `text`) as `kind`.
  void Note(const char* folded, std::size_t length, KeyKind kind) {
    const std::size_t slot = Slot(folded, length);
    if (search->taken[slot] != 0) {
      search->keys[search->taken[slot] - 1].kind |= kind;
      return;
    }
    if (!RoomFor(&search->keys, &search->keyRoom, search->keyCount + 1)) {
      search->full = true;
      return;
    }
    search->keys[search->keyCount] = {
        static_cast<std::uint32_t>(folded - search->text),
        static_cast<std::uint32_t>(length), kind};
    search->taken[slot] = static_cast<std::uint32_t>(++search->keyCount);
    // Half full at most, so that every probe ends soon.
    if (2 * search->keyCount >= search->slots &&
        !StartTable(2 * search->slots)) {
      search->full = true;
    }
  }

  // A table of `slots` (a power of two) with every key in it: false, the
  // table as it was, when there is no room for it.
  bool StartTable(std::size_t slots) {
    if (!RoomFor(&search->taken, &search->takenRoom, slots)) {
      return false;
    }
    std::memset(search->taken, 0, slots * sizeof search->taken[0]);
    search->slots = slots;
    for (std::size_t k = 0; k < search->keyCount; ++k) {
      const Key& key = search->keys[k];
      search->taken[Slot(search->text + key.at, key.length)] =
          static_cast<std::uint32_t>(k + 1);
    }
    return true;
  }

  Verdict Judge(const char* folded, std::size_t length) {
    if (Find(folded, length) != nullptr) {
      return Verdict::kTaken;
    }
    // A part that a cut writes, below another image's folder.
    Verdict verdict = Verdict::kFree;
    EachCutName(folded, length, [&](std::size_t above, std::size_t end) {
      const Key* key = Find(folded, above);
      if (key == nullptr || (key->kind & kImageFolder) == 0) {
        return true;
      }
      verdict = end == length ? Verdict::kTaken : Verdict::kInside;
      return false;
    });
    return verdict;
  }

  // Takes the folded folder name (in `text`) as an image's, and each folder
  // on its way above a part that a cut writes.
  void Take(const char* folded, std::size_t length) {
    Note(folded, length, kImageFolder);
    EachCutName(folded, length, [&](std::size_t above, std::size_t /*end*/) {
      Note(folded, above, kAboveCutName);
      return true;
    });
  }

  // Gives every image a folder of its own, before the first is cut: no two
  // the same, whatever the case (as NTFS and APFS compare names), and none
  // where another image's cut writes a file or a disk's folder. A folder
  // that is taken gets its stem with -2, -3, ...; one whose way passes
  // through another's cut fails its image. The table's part in use (and the
  // memory it touches) grows with the images, not with its capacity.
  void MakeFoldersUnique() {
    std::size_t slots = 16;
    while (slots < 4 * search->imageCount) {
      slots *= 2;
    }
    if (!StartTable(slots)) {
      search->full = true;
      return;
    }
    char* const folder = search->folder;
    char* const folded = search->folded;
    for (std::size_t k = 0; k < search->imageCount && !search->full; ++k) {
      Image& image = search->images[k];
      if (image.failure != 0) {
        continue;
      }
      // It fits, with room for the suffix: AddImage saw to that.
      const std::size_t base = std::strlen(search->text + image.folder);
      std::memcpy(folder, search->text + image.folder, base + 1);
      std::size_t length = FoldName(folder, base, folded);
      Verdict verdict = Judge(folded, length);
      // A suffixed name is no cut's, so only a key takes it: one more try
      // than there are keys finds a free one.
      for (std::size_t suffix = 2;
           verdict == Verdict::kTaken && suffix <= search->keyCount + 2;
           ++suffix) {
        std::snprintf(folder + base, kPathCapacity - base, "-%zu", suffix);
        length = FoldName(folder, std::strlen(folder), folded);
        verdict = Judge(folded, length);
      }
      if (verdict == Verdict::kTaken) {
        search->full = true;
        return;
      }
      if (verdict == Verdict::kInside) {
        image.failure = kInsideAnother;
        continue;
      }
      std::uint32_t at = 0;
      if ((std::strlen(folder) != base &&
           !Store(folder, std::strlen(folder), &image.folder)) ||
          !Store(folded, length, &at)) {
        return;
      }
      Take(search->text + at, length);
    }
  }

  // Clears the part of the pools that the last batch used, so that their
  // memory does not grow batch by batch.
  void Start() {
    search->keyCount = 0;
    search->imageCount = 0;
    search->textUsed = 0;
    search->full = false;
  }

  BatchPools* const search;
};

// How one image of the batch went.
struct ImageDone {
  Outcome outcome;
  bool stopped;  // not cut, as a signal came: the batch stops there
};

// One image found, unless its folder cannot be, cut by `run`, and its
// --json object, unless a signal stopped it.
ImageDone CutFound(Run& run, const Options& options, const Image& found,
                   const char* path, const char* folder, bool progress) {
  Messages& messages = run.messages;
  messages.Forget();
  // Its whole output folder, -C's and its own, must be a path that fits.
  char whole[2 * kPathCapacity];
  const bool fits =
      options.directory == nullptr ||
      JoinPath(options.directory, folder, whole, sizeof whole) != nullptr;
  CutResult cut{Outcome::kFailed, false, ""};
  if (found.failure == kInsideAnother) {
    messages.Report(path, Code::kFolderInsideAnother,
                    N_("its folder would lie where another image's cut "
                       "writes"));
  } else if (!fits || found.failure == kFolderTooLong) {
    messages.Report(path, Code::kNameTooLong, ReasonText(ENAMETOOLONG));
  } else {
    ImageTask task{path, options.directory, folder, true,
                   !options.json && progress};
    // What took the place of a file found since is no image, and a FIFO
    // would wait for ever; one given is read as given.
    task.opening = found.found ? InputFile::kRegularOnly : 0U;
    cut = CutImage(run, options, task);
  }
  const bool stopped = run.folders->Caught() != 0 &&
                       cut.outcome != Outcome::kCut &&
                       cut.outcome != Outcome::kWarned;
  if (options.json && !cut.jsonPrinted && !stopped) {
    PrintJsonFailure(messages, path, folder);
  }
  return {cut.outcome, stopped};
}

// One batch: the search for its images, then the cut of each.
class Batch {
 public:
  Batch(Run& state, const Options& chosen)
      : run(state),
        options(chosen),
        messages(state.messages),
        calls(*state.folders),
        names(state.pools),
        search(state.pools) {}

  int Cut();

 private:
  friend class SideBySide;

  void CutInTurn(bool progress, bool clearBar);
  bool CutSideBySide(int workers, bool progress, bool clearBar);
  // The tally of image `k` of the batch, cut as `cut` says: false when a
  // signal stopped the batch there.
  bool Count(std::size_t k, const ImageDone& done);

  static void NoteName(const char* name, EntryKind kind, void* context) {
    auto& batch = *static_cast<Batch*>(context);
    BatchPools* const search = batch.search;
    // Only what the search takes is kept, so that a folder of other files,
    // however many, costs no room.
    if (kind != EntryKind::kFolder &&
        !(kind == EntryKind::kFile && IsImageName(name))) {
      return;
    }
    const std::size_t length = std::strlen(name);
    if (!RoomFor(&search->order, &search->orderRoom, search->orderUsed + 1) ||
        !RoomFor(&search->names, &search->namesRoom,
                 search->namesUsed + length + 2)) {
      search->full = true;
      return;
    }
    search->order[search->orderUsed++] =
        static_cast<std::uint32_t>(search->namesUsed);
    search->names[search->namesUsed] = static_cast<char>(kind);
    std::memcpy(search->names + search->namesUsed + 1, name, length + 1);
    search->namesUsed += length + 2;
  }

  void SearchFolder(int depth) {
    if (depth > kMaxDepth) {
      static_assert(kMaxDepth == 256, "the depth the message names");
      messages.Report(walk.path, Code::kNestedTooDeep,
                      N_("folders nested more than 256 deep are not "
                         "searched"));
      ++tally.unreadFolders;
      return;
    }
    const std::size_t namesMark = search->namesUsed;
    const std::size_t orderMark = search->orderUsed;
    const int error = calls.ListFolder(walk.path, NoteName, this);
    if (error != 0) {
      messages.ReportError(walk.path, Code::kSearchFailed, error);
      ++tally.unreadFolders;
    }
    const char* found = search->names;
    std::sort(search->order + orderMark, search->order + search->orderUsed,
              [found](std::uint32_t a, std::uint32_t b) {
                return std::strcmp(found + a + 1, found + b + 1) < 0;
              });
    for (std::size_t k = orderMark;
         error == 0 && k < search->orderUsed && !search->full; ++k) {
      const char* name = search->names + search->order[k] + 1;
      const auto kind = static_cast<EntryKind>(search->names[search->order[k]]);
      const std::size_t pathLength = walk.pathLength;
      const std::size_t parentLength = walk.parentLength;
      if (!Extend(walk.path, &walk.pathLength, name, kPathSeparator)) {
        messages.Report(name, Code::kNameTooLong, ReasonText(ENAMETOOLONG));
        ++tally.unreadFolders;
        continue;
      }
      if (kind == EntryKind::kFolder) {
        // The parent is the path's tail: it fits where the path did.
        Extend(walk.parent, &walk.parentLength, name, '/');
        SearchFolder(depth + 1);
      } else {  // an image: NoteName kept nothing else
        names.AddImage(walk.path, walk.parent, name, true);
      }
      walk.path[walk.pathLength = pathLength] = '\0';
      walk.parent[walk.parentLength = parentLength] = '\0';
    }
    search->namesUsed = namesMark;
    search->orderUsed = orderMark;
  }

  void FindImages() {
    for (int k = 0; k < options.operandCount && !search->full; ++k) {
      const char* operand = options.operands[k];
      if (std::strcmp(operand, "-") == 0) {
        names.AddImage(operand, "", "stdin");
        continue;
      }
      EntryKind kind = EntryKind::kFile;
      // One that cannot be looked at is taken as an image, whose opening
      // then tells why.
      if (calls.KindOfPath(operand, &kind) != 0 || kind != EntryKind::kFolder) {
        char name[kPathCapacity];
        std::snprintf(name, sizeof name, "%s", BaseName(operand));
        // "disks/a.d88/" names the file a.d88 all the same.
        for (std::size_t n = std::strlen(name);
             n > 1 && IsSeparator(name[n - 1]); --n) {
          name[n - 1] = '\0';
        }
        names.AddImage(operand, "", name);
        continue;
      }
      walk.pathLength = std::strlen(operand);
      walk.parentLength = 0;
      walk.parent[0] = '\0';
      if (walk.pathLength >= sizeof walk.path) {
        messages.Report(operand, Code::kNameTooLong, ReasonText(ENAMETOOLONG));
        ++tally.unreadFolders;
        continue;
      }
      std::memcpy(walk.path, operand, walk.pathLength + 1);
      SearchFolder(0);
    }
  }

  void ReportSummary() {
    MessageArgs args = TallyCounts(tally);
    args.Number("signal", tally.signal);
    messages.Tell(nullptr, Code::kBatchSummary, args,
                  [&](Words say, char* line, std::size_t capacity) {
                    ComposeSummary(tally, say, line, capacity);
                  });
  }

  Run& run;
  const Options& options;
  Messages& messages;
  const FolderCalls& calls;
  FolderNames names;
  BatchPools* const search;
  BatchTally tally{};
  Walk walk;
};

// A batch's images cut side by side: each worker thread has a run of its
// own and takes the next image from a shared count, waiting first for that
// image's slot. Its run's text goes into the slot, which the batch's own
// thread writes out in the images' order, so that both streams read byte
// for byte as they do when the images are cut in turn. Text that outgrows
// its slot waits for its image's turn, and then goes straight out.
//
// No image's undo may take away a folder that another image's cut walks
// through: the folders on the way to the images' own are made first, by
// the batch's own thread, and removed at the end while empty, as each
// image's undo would have removed them.
static_assert(Options::kMostJobs <= Threads::kMost,
              "a thread for every job asked for");

class SideBySide {
 public:
  SideBySide(Batch& whole, int count) : batch(whole), workers(count) {}
  ~SideBySide() {
    if (runs != nullptr) {
      for (int w = 0; w < workers; ++w) {
        ReleaseDisks(runs[w].disks);
        runs[w].~Run();
      }
      UnmapMemory(runs, RunBytes());
    }
    if (windows != nullptr) {
      UnmapMemory(windows, WindowBytes());
    }
    if (slots != nullptr) {
      UnmapMemory(slots, SlotBytes());
    }
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  // False when the cut has not begun and should go in turn instead: no
  // memory, no thread, or folders on the way that could not be made.
  bool Cut(bool progressLines, bool clearBar);

 private:
  static constexpr std::size_t kSlotText = std::size_t{256} << 10U;
  enum class State : std::uint8_t {
    kOpen,      // for its image, which a worker may be cutting
    kDone,      // cut: its text and its result are complete
    kFull,      // its text outgrew it: the worker waits for its turn
    kStraight,  // its turn came: the worker writes straight out
  };
  // A record of text: its stream's byte and its length, then the bytes.
  static constexpr std::size_t kRecordHead = 1 + sizeof(std::uint32_t);
  struct Slot {
    std::size_t image;  // the one it holds or waits for
    State state;
    bool started;  // false: a signal came before its cut
    bool toError;  // some of its text is for standard error
    ImageDone done;
    std::size_t used;
    std::size_t last;  // where the last record starts, for one more piece
    char text[kSlotText];
  };
  // What a worker's text goes into: the slot of the image it cuts, or,
  // once that is full and its turn has come, straight out.
  struct Worker {
    SideBySide* side;
    Slot* slot;
    bool straight;
    TextSink sink;
  };

  std::size_t RunBytes() const {
    return sizeof(Run) * static_cast<std::size_t>(workers);
  }
  std::size_t WindowBytes() const {
    return sizeof(InputFile::Window) * static_cast<std::size_t>(workers);
  }
  std::size_t SlotBytes() const {
    return sizeof(Slot) * SlotCount() +
           sizeof(Worker) * static_cast<std::size_t>(workers);
  }
  std::size_t SlotCount() const {
    return 2 * static_cast<std::size_t>(workers);
  }
  Worker* Workers() const {
    return reinterpret_cast<Worker*>(slots + SlotCount());
  }

  bool MakeFoldersOnTheWay(OutputTransaction& onTheWay);
  void TakeAway(OutputTransaction& onTheWay);
  // A worker's.
  static void Work(void* context, int index);
  void CutImages(int index);
  static void Take(void* context, TextStream stream, const char* bytes,
                   std::size_t length);
  void WaitForTurn(Slot& slot);
  // The batch's own thread's.
  void WriteOutInOrder(bool clearBar);
  bool WaitForImage(std::size_t k, Slot& slot);
  void WriteOut(const Slot& slot);

  Batch& batch;
  const int workers;
  Run* runs = nullptr;
  InputFile::Window* windows = nullptr;
  Slot* slots = nullptr;
  Gate gate;
  std::atomic<std::size_t> next{0};
  std::atomic<int> finished{0};
  int running = 0;  // workers not yet done, under the gate
  bool progress = false;
};

bool SideBySide::Cut(bool progressLines, bool clearBar) {
  void* const runMemory = MapZeroedMemory(RunBytes());
  windows = static_cast<InputFile::Window*>(MapZeroedMemory(WindowBytes()));
  slots = static_cast<Slot*>(MapZeroedMemory(SlotBytes()));
  if (runMemory == nullptr || windows == nullptr || slots == nullptr) {
    if (runMemory != nullptr) {
      UnmapMemory(runMemory, RunBytes());
    }
    return false;
  }
  // Zero memory, each run as a fresh process's static one.
  runs = static_cast<Run*>(runMemory);
  for (int w = 0; w < workers; ++w) {
    new (&runs[w]) Run;
  }
  Run& own = batch.run;
  const Options& options = batch.options;
  OutputTransaction onTheWay(
      *own.folders, own.writing.transaction,
      {{nullptr, nullptr}, false, options.sync, true, false});
  if (options.action != Options::Action::kList &&
      !MakeFoldersOnTheWay(onTheWay)) {
    TakeAway(onTheWay);
    return false;
  }
  for (std::size_t s = 0; s < SlotCount(); ++s) {
    slots[s].image = s;
  }
  for (int w = 0; w < workers; ++w) {
    Run& run = runs[w];
    run.Reset(*own.folders, *own.inputs);
    run.image.ReadsInto(&windows[w]);
    run.signalsHeld = true;
    Worker& worker = Workers()[w];
    worker = {this, nullptr, false, {Take, &worker}};
    run.text.Divert(&worker.sink);
  }
  // As many as the descriptors leave room for, beside those that the
  // folders on the way hold: fewer that wait rather than more that fail.
  const int room =
      std::min(workers, WorkersTheDescriptorsAllow(kDescriptorsPerWorker));
  if (room < 2) {
    TakeAway(onTheWay);
    return false;
  }
  running = workers;
  progress = progressLines;
  Threads threads;
  const int started = threads.Start(room, Work, this);
  if (started == 0) {
    TakeAway(onTheWay);
    return false;
  }
  gate.Lock();
  running -= workers - started;
  gate.Unlock();
  WriteOutInOrder(clearBar);
  threads.Join();
  TakeAway(onTheWay);
  return true;
}

// What no image's files went into is taken away again, and what could not
// be is told, unless an image's files are in it.
void SideBySide::TakeAway(OutputTransaction& onTheWay) {
  onTheWay.Abandon();
  const BatchPools& search = *batch.search;
  for (std::size_t i = 0; i < onTheWay.LeftFolderCount(); ++i) {
    int error = 0;
    const char* folder = onTheWay.LeftFolderAt(i, &error);
    const std::size_t length = std::strlen(folder);
    bool holdsFiles = false;
    char whole[2 * kPathCapacity];
    for (std::size_t k = 0; k < search.imageCount && !holdsFiles; ++k) {
      const Image& image = search.images[k];
      holdsFiles = image.hasFiles &&
                   JoinPath(batch.options.directory, search.text + image.folder,
                            whole, sizeof whole) != nullptr &&
                   std::strncmp(whole, folder, length) == 0 &&
                   IsSeparator(whole[length]);
    }
    if (holdsFiles) {
      continue;
    }
    TellFolderLeft(batch.messages, folder, error);
  }
}

bool SideBySide::MakeFoldersOnTheWay(OutputTransaction& onTheWay) {
  const BatchPools& search = *batch.search;
  const char* const base = batch.options.directory;
  bool baseMade = base == nullptr;
  const char* previous = "";
  std::size_t previousLength = 0;
  char above[kPathCapacity];
  for (std::size_t k = 0; k < search.imageCount; ++k) {
    const Image& image = search.images[k];
    if (image.failure != 0) {
      continue;
    }
    // The folder above the image's own: images of one folder come one
    // after another, and a folder made twice is only opened the second
    // time.
    const char* folder = search.text + image.folder;
    const char* separator = std::strrchr(folder, kPathSeparator);
    const std::size_t length =
        separator != nullptr ? static_cast<std::size_t>(separator - folder) : 0;
    int error = 0;
    if (length == 0 && !baseMade) {
      error = onTheWay.MakeFolders(base, nullptr);
      baseMade = true;
    } else if (length > 0 && (length != previousLength ||
                              std::memcmp(folder, previous, length) != 0)) {
      std::memcpy(above, folder, length);
      above[length] = '\0';
      error = onTheWay.MakeFolders(base, above);
      previous = folder;
      previousLength = length;
    }
    if (error != 0 || batch.calls.Caught() != 0) {
      return false;
    }
  }
  return !batch.options.sync || onTheWay.FlushMadeFolders() == 0;
}

void SideBySide::Work(void* context, int index) {
  static_cast<SideBySide*>(context)->CutImages(index);
}

void SideBySide::CutImages(int index) {
  Run& run = runs[index];
  Worker& worker = Workers()[index];
  const BatchPools& search = *batch.search;
  for (;;) {
    const std::size_t k = next.fetch_add(1);
    if (k >= search.imageCount) {
      break;
    }
    Slot& slot = slots[k % SlotCount()];
    gate.Lock();
    if (slot.image != k) {
      // Between images: what a worker waiting for a descriptor waits on
      // is not this one.
      WorkerWaitsHoldingNone(true);
      while (slot.image != k) {
        gate.Wait();
      }
      WorkerWaitsHoldingNone(false);
    }
    gate.Unlock();
    worker.slot = &slot;
    worker.straight = false;
    const bool start = run.folders->Caught() == 0;
    if (start) {
      const Image& found = search.images[k];
      slot.done = CutFound(run, batch.options, found, search.text + found.path,
                           search.text + found.folder, progress);
      finished.fetch_add(1);
    }
    gate.Lock();
    slot.started = start;
    slot.state = State::kDone;
    gate.WakeAll();
    gate.Unlock();
    // A signal: no more images.
    if (!start) {
      break;
    }
  }
  gate.Lock();
  --running;
  gate.WakeAll();
  gate.Unlock();
}

void SideBySide::Take(void* context, TextStream stream, const char* bytes,
                      std::size_t length) {
  Worker& worker = *static_cast<Worker*>(context);
  Slot& slot = *worker.slot;
  const auto kind = static_cast<char>(stream);
  if (!worker.straight) {
    std::uint32_t recorded = 0;
    if (slot.used > 0 && slot.text[slot.last] == kind &&
        slot.used + length <= kSlotText) {
      std::memcpy(&recorded, slot.text + slot.last + 1, sizeof recorded);
    } else if (slot.used + kRecordHead + length <= kSlotText) {
      slot.last = slot.used;
      slot.text[slot.last] = kind;
      slot.used += kRecordHead;
      slot.toError = slot.toError || stream == TextStream::kShown ||
                     stream == TextStream::kError;
    } else {
      worker.side->WaitForTurn(slot);
      worker.straight = true;
    }
    if (!worker.straight) {
      recorded += static_cast<std::uint32_t>(length);
      std::memcpy(slot.text + slot.last + 1, &recorded, sizeof recorded);
      std::memcpy(slot.text + slot.used, bytes, length);
      slot.used += length;
      return;
    }
  }
  worker.side->batch.run.text.Write(stream, bytes, length);
}

void SideBySide::WaitForTurn(Slot& slot) {
  gate.Lock();
  slot.state = State::kFull;
  gate.WakeAll();
  while (slot.state != State::kStraight) {
    gate.Wait();
  }
  gate.Unlock();
}

void SideBySide::WriteOut(const Slot& slot) {
  TextOut& out = batch.run.text;
  for (std::size_t at = 0; at < slot.used;) {
    const auto stream = static_cast<TextStream>(slot.text[at]);
    std::uint32_t length = 0;
    std::memcpy(&length, slot.text + at + 1, sizeof length);
    out.Write(stream, slot.text + at + kRecordHead, length);
    at += kRecordHead + length;
  }
}

bool SideBySide::WaitForImage(std::size_t k, Slot& slot) {
  ProgressBar& bar = batch.run.progress;
  const char* path = batch.search->text + batch.search->images[k].path;
  gate.Lock();
  for (;;) {
    if (slot.image == k &&
        (slot.state == State::kDone || slot.state == State::kFull)) {
      break;
    }
    // Every worker gone, and the image not taken: a signal came first.
    if (running == 0) {
      gate.Unlock();
      return false;
    }
    // Often enough for the bar to count on.
    gate.Wait(100);
    gate.Unlock();
    bar.Show(finished.load(), path);
    gate.Lock();
  }
  gate.Unlock();
  return true;
}

void SideBySide::WriteOutInOrder(bool clearBar) {
  ProgressBar& bar = batch.run.progress;
  const BatchPools& search = *batch.search;
  bar.Show(0, search.text + search.images[0].path);
  for (std::size_t k = 0; k < search.imageCount; ++k) {
    Slot& slot = slots[k % SlotCount()];
    if (!WaitForImage(k, slot)) {
      batch.Count(k, {Outcome::kFailed, true});
      continue;
    }
    // The bar gives way to text on its terminal, as to a message.
    const bool full = slot.state == State::kFull;
    if (full || (slot.used > 0 && (clearBar || slot.toError))) {
      bar.Clear();
    }
    WriteOut(slot);
    gate.Lock();
    if (full) {
      slot.state = State::kStraight;
      gate.WakeAll();
      while (slot.state != State::kDone) {
        gate.Wait();
      }
    }
    const ImageDone done =
        slot.started ? slot.done : ImageDone{Outcome::kFailed, true};
    slot.image = k + SlotCount();
    slot.state = State::kOpen;
    slot.used = 0;
    slot.started = false;
    slot.toError = false;
    gate.WakeAll();
    gate.Unlock();
    batch.Count(k, done);
    const std::size_t after = k + 1;
    bar.Show(finished.load(), after < search.imageCount
                                  ? search.text + search.images[after].path
                                  : nullptr);
  }
}

int Batch::Cut() {
  FindImages();
  names.MakeFoldersUnique();
  tally.images = static_cast<int>(search->imageCount);
  if (search->full) {
    // All or nothing for the batch's plan too: its summary tells what was
    // found, none of it cut.
    const int found = tally.images;
    messages.Tell(nullptr, Code::kTooManyImages,
                  MessageArgs{}.Number("images", found),
                  [found](Words say, char* line, std::size_t capacity) {
                    std::snprintf(line, capacity,
                                  say("no memory for more than %d images; "
                                      "nothing was cut"),
                                  found);
                  });
    tally.failed = found;
    if (options.json) {
      PrintJsonSummary(run.text, tally);
    }
    ReportSummary();
    run.text.Flush();
    return 1;
  }
  // A bar on the terminal of standard error (with --progress, on whatever
  // it is, 80 columns wide where it is no terminal); the progress lines go
  // to standard output unless that is the same terminal. -q has neither.
  const int terminal = StandardErrorColumns();
  const int columns = options.quiet                       ? 0
                      : options.progress && terminal == 0 ? kPipeColumns
                                                          : terminal;
  const bool sameTerminal = terminal > 0 && StandardOutputIsErrorTerminal();
  const bool listing = options.action == Options::Action::kList;
  tally.listing = listing;
  ProgressBar& bar = run.progress;
  bar.Start(columns, tally.images, MonotonicMilliseconds,
            columns > 0 && terminal > 0 ? StandardErrorColumns : nullptr);
  messages.ClearsBar(&bar);
  // A listing or JSON Lines on the bar's terminal would land on the bar.
  const bool clearBar =
      sameTerminal && (options.json || listing || options.sums != 0);
  const int asked = options.jobs != 0
                        ? options.jobs
                        : std::min(UsableProcessors(), Options::kDefaultJobs);
  const int workers = kThreadsRun ? std::min(asked, tally.images) : 1;
  const bool progress =
      !sameTerminal && !options.quiet && !options.CatalogueOnStandardOutput();
  if (workers < 2 || !CutSideBySide(workers, progress, clearBar)) {
    CutInTurn(progress, clearBar);
  }
  bar.Show(tally.cut + tally.refused + tally.skipped + tally.failed, nullptr);
  bar.End();
  tally.signal = calls.Caught();
  if (options.json) {
    PrintJsonSummary(run.text, tally);
  }
  ReportSummary();
  run.text.Flush();
  // With --strict, a warning told once an image's files stand fails the
  // batch too.
  const bool whole = tally.cut == tally.images && tally.unreadFolders == 0 &&
                     !(options.strict && tally.warned > 0);
  return whole ? 0 : 1;
}

void Batch::CutInTurn(bool progress, bool clearBar) {
  ProgressBar& bar = run.progress;
  for (std::size_t k = 0; k < search->imageCount; ++k) {
    const Image& found = search->images[k];
    const char* path = search->text + found.path;
    if (calls.Caught() != 0) {
      tally.stoppedAt = path;
      return;
    }
    bar.Show(static_cast<int>(k), path);
    if (clearBar) {
      bar.Clear();
    }
    const ImageDone done = CutFound(run, options, found, path,
                                    search->text + found.folder, progress);
    if (!Count(k, done)) {
      return;
    }
  }
}

bool Batch::CutSideBySide(int workers, bool progress, bool clearBar) {
  return SideBySide(*this, workers).Cut(progress, clearBar);
}

bool Batch::Count(std::size_t k, const ImageDone& done) {
  if (done.stopped) {
    if (tally.stoppedAt == nullptr) {
      tally.stoppedAt = search->text + search->images[k].path;
    }
    return false;
  }
  CountOutcome(tally, done.outcome);
  search->images[k].hasFiles = done.outcome == Outcome::kCut ||
                               done.outcome == Outcome::kWarned ||
                               done.outcome == Outcome::kSkipped;
  return true;
}

// Maps the pools once, for the rest of the process; false when they
// cannot be had.
bool StartPools(BatchPools** pools) {
  if (*pools == nullptr) {
    *pools = static_cast<BatchPools*>(MapZeroedMemory(sizeof(BatchPools)));
    return *pools != nullptr;
  }
  FolderNames(*pools).Start();
  return true;
}

}  // namespace

bool NameFolders(BatchPools** pools, const char* const* names,
                 std::size_t count, const char** folders) {
  if (!StartPools(pools)) {
    return false;
  }
  FolderNames taken(*pools);
  for (std::size_t k = 0; k < count; ++k) {
    taken.AddImage(names[k], "", names[k]);
  }
  taken.MakeFoldersUnique();
  const BatchPools* const search = *pools;
  if (search->full || search->imageCount != count) {
    return false;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const Image& image = search->images[k];
    folders[k] = image.failure == 0 ? search->text + image.folder : nullptr;
  }
  return true;
}

void CountOutcome(BatchTally& tally, Outcome outcome, int images) {
  switch (outcome) {
    case Outcome::kWarned:
      tally.warned += images;
      tally.cut += images;
      break;
    case Outcome::kCut:
      tally.cut += images;
      break;
    case Outcome::kRefused:
      tally.refused += images;
      break;
    case Outcome::kSkipped:
      tally.skipped += images;
      break;
    case Outcome::kFailed:
      tally.failed += images;
      break;
  }
}

int RunBatch(Run& run, const Options& options) {
  if (!StartPools(&run.pools)) {
    run.messages.Report(nullptr, Code::kOutOfMemory, ReasonText(ENOMEM));
    return 1;
  }
  // The signals are caught across the images and between them; one that
  // came ends the process once the batch has told of it.
  run.folders->CatchSignals();
  run.signalsHeld = true;
  RaiseDescriptorLimit();
  // Its summary speaks the person's language in any case: opened now, the
  // bar shows names as the messages do from the first image on, and the
  // workers' threads find it open.
  OpenLanguage();
  const int status = Batch(run, options).Cut();
  run.messages.ClearsBar(nullptr);
  run.signalsHeld = false;
  run.folders->ReleaseSignals();
  return status;
}

[[gnu::cold]] bool BatchKeepsName(const char* name, const void* pools) {
  const auto* search = static_cast<const BatchPools*>(pools);
  const std::size_t length = std::strlen(name);
  for (std::size_t k = 0; search != nullptr && k < search->imageCount; ++k) {
    const char* folder = search->text + search->images[k].folder;
    std::size_t first = 0;
    while (folder[first] != '\0' && !IsSeparator(folder[first])) {
      ++first;
    }
    if (first == length && SameWordAnyCase(name, folder, length)) {
      return true;
    }
  }
  return false;
}
