#include "json.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "batch.h"
#include "escape.h"
#include "listing.h"

namespace {

constexpr int kFormat = 1;

void Put(const char* text) { std::fputs(text, stdout); }

void PutString(const char* text) {
  AppendJsonString(text, [](char c) { std::putchar(c); });
}

// A byte string, readable as --list shows it.
void PutReadable(const char* bytes) {
  char readable[4096];
  Escape(bytes, false, readable, sizeof readable);
  PutString(readable);
}

// A byte string, losslessly: its bytes in hex.
void PutHex(const char* bytes) {
  std::putchar('"');
  for (const char* p = bytes; *p != '\0'; ++p) {
    std::printf("%02x", static_cast<unsigned char>(*p));
  }
  std::putchar('"');
}

void PutKey(const char* key, bool first = false) {
  if (!first) {
    std::putchar(',');
  }
  PutString(key);
  std::putchar(':');
}

void PutNumber(const char* key, long long value) {
  PutKey(key);
  std::printf("%lld", value);
}

void PutBool(const char* key, bool value) {
  PutKey(key);
  Put(value ? "true" : "false");
}

void PutNameOrNull(const char* key, const char* name) {
  PutKey(key);
  if (name != nullptr) {
    PutString(name);
  } else {
    Put("null");
  }
}

void PutSector(const D88Image::SectorRecord& sector) {
  PutKey("c", true);
  std::printf("%d", sector.c);
  PutNumber("h", sector.h);
  PutNumber("r", sector.r);
  PutNumber("n", sector.n);
  PutNumber("offset", sector.offset);
  PutNumber("size", sector.dataSize);
  PutKey("density");
  PutString(DensityName(sector.density));
  PutNumber("densityByte", sector.density);
  PutBool("deleted", sector.deleted != 0);
  PutNumber("deletedByte", sector.deleted);
  PutNumber("status", sector.status);
  PutNameOrNull("statusName", StatusName(sector.status));
  PutBool("duplicate", sector.duplicate);
}

void PutRun(const Plan& plan, int run) {
  const SectorRun& where = *plan.runs[run];
  const D88Image::RunReport& report = plan.reports[run];
  PutKey("label", true);
  PutString(where.label);
  PutKey("start");
  std::printf("{\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d}", where.c, where.h,
              where.r, kSizeCode);
  PutNumber("length", where.length);
  PutNumber("delivered", report.delivered);
  PutNumber("missing", plan.MissingBytes(run));
  PutBool("complete", report.Complete());
  PutKey("stop");
  if (report.Complete()) {
    Put("null");
  } else {
    std::printf("{\"c\":%d,\"h\":%d,\"r\":%d,\"reason\":", report.c, report.h,
                report.r);
    PutString(ShortfallCode(report.shortfall));
    PutKey("text");
    PutString(ShortfallText(report.shortfall));
    PutBool("readOn", ReadOnPastShortfall(report));
    std::putchar('}');
  }
  PutKey("sectors");
  std::putchar('[');
  for (int k = 0; k < report.RecordsKept(); ++k) {
    Put(k == 0 ? "{" : ",{");
    PutSector(report.sectors[k]);
    std::putchar('}');
  }
  std::putchar(']');
}

// The fields every object starts with: what made it and of which image.
void PutHead(const char* path) {
  Put("{");
  PutKey("format", true);
  std::printf("%d", kFormat);
  PutKey("tool");
  PutString("melsep");
  PutKey("version");
  PutString(MELSEP_VERSION);
  if (path != nullptr) {
    PutKey("image");
    PutReadable(path);
    PutKey("imageHex");
    PutHex(path);
  }
}

void PutFolder(const char* folder) {
  if (folder != nullptr) {
    PutKey("folder");
    PutReadable(folder);
    PutKey("folderHex");
    PutHex(folder);
  }
}

// Every distinct disk of the file, which it selects in turn.
void PutDisks(D88Image& image, const Plan& plan) {
  PutKey("disks");
  std::putchar('[');
  for (int disk = 0; disk < plan.disks.distinct; ++disk) {
    image.SelectDisk(disk);
    Put(disk == 0 ? "{" : ",{");
    PutKey("number", true);
    std::printf("%d", disk + 1);
    PutNumber("offset", image.DiskOffset(disk));
    PutKey("name");
    PutReadable(image.DiskName());
    PutKey("nameHex");
    PutHex(image.DiskName());
    PutNumber("media", image.MediaType());
    PutNameOrNull("mediaName", MediaName(image.MediaType()));
    PutNumber("size", static_cast<std::uint32_t>(image.DiskSize()));
    PutBool("writeProtected", image.WriteProtected());
    PutBool("cut", disk == plan.disk);
    std::putchar('}');
  }
  std::putchar(']');
}

// The texts of the messages of one kind, as a list of strings.
void PutTexts(const Messages& messages, const char* key, MessageKind kind) {
  PutKey(key);
  std::putchar('[');
  bool first = true;
  for (std::size_t i = 0; i < messages.KeptCount(); ++i) {
    const ToldMessage& told = messages.KeptAt(i);
    if (EntryOf(told.code).kind == kind) {
      Put(first ? "" : ",");
      PutString(told.text);
      first = false;
    }
  }
  std::putchar(']');
}

// Every message of the image, with its code and arguments.
void PutMessages(const Messages& messages) {
  PutKey("messages");
  std::putchar('[');
  for (std::size_t i = 0; i < messages.KeptCount(); ++i) {
    const ToldMessage& told = messages.KeptAt(i);
    const CodeEntry& entry = EntryOf(told.code);
    Put(i == 0 ? "{" : ",{");
    PutKey("kind", true);
    PutString(KindName(entry.kind));
    PutKey("code");
    PutString(entry.code);
    PutKey("args");
    std::printf("{%s}", told.args);
    PutKey("text");
    PutString(told.text);
    std::putchar('}');
  }
  std::putchar(']');
}

}  // namespace

void PrintJson(const Messages& messages, D88Image& image, const Plan& plan,
               const char* path, const char* folder, bool written,
               const char* error) {
  PutHead(path);
  PutDisks(image, plan);
  PutBool("moreDisks", plan.disks.atLeast);
  PutTexts(messages, "notes", MessageKind::kNote);
  PutNumber("disk", plan.disk + 1);
  PutKey("runs");
  std::putchar('[');
  for (int run = 0; run < kRunCount; ++run) {
    Put(run == 0 ? "{" : ",{");
    PutRun(plan, run);
    std::putchar('}');
  }
  std::putchar(']');
  PutKey("files");
  std::putchar('[');
  for (std::size_t k = 0; error == nullptr && k < plan.FileCount(); ++k) {
    const PlannedFile file = plan.File(k);
    Put(k == 0 ? "{" : ",{");
    PutKey("name", true);
    PutString(file.name);
    PutNumber("size", static_cast<long long>(file.length));
    std::putchar('}');
  }
  std::putchar(']');
  PutTexts(messages, "warnings", MessageKind::kWarning);
  PutMessages(messages);
  PutFolder(folder);
  PutBool("written", written);
  PutNameOrNull("error", error);
  Put("}\n");
}

void PrintJsonFailure(const Messages& messages, const char* path,
                      const char* folder) {
  PutHead(path);
  PutFolder(folder);
  PutBool("written", false);
  PutKey("error");
  PutString(messages.LastReason());
  PutMessages(messages);
  Put("}\n");
}

void PrintJsonSummary(const BatchTally& tally) {
  PutHead(nullptr);
  PutKey("summary");
  std::printf("{%s,\"stopped\":", TallyCounts(tally).Json());
  if (tally.signal != 0) {
    Put("{\"image\":");
    if (tally.stoppedAt != nullptr) {
      PutReadable(tally.stoppedAt);
    } else {
      Put("null");
    }
    std::printf(",\"signal\":%d}", tally.signal);
  } else {
    Put("null");
  }
  Put("}}\n");
}
