#include "words/json.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88_words.h"
#include "disk/put_plan.h"
#include "sums/file_sums.h"
#include "words/escape.h"
#include "words/listing.h"
#include "words/summary.h"

namespace {

constexpr int kFormat = 1;

// The pieces of an object, on the run's standard output.
struct JsonWriter {
  TextOut& out;

  void Put(const char* text) { out.Put(text); }

  void PutString(const char* text) {
    AppendJsonString(text, [this](char c) { out.Put(c); });
  }

  // A byte string, readable as --list shows it.
  void PutReadable(const char* bytes) {
    char readable[4096];
    Escape(bytes, false, readable, sizeof readable);
    PutString(readable);
  }

  // A byte string, losslessly: its bytes in hex.
  void PutHex(const char* bytes) {
    out.Put('"');
    for (const char* p = bytes; *p != '\0'; ++p) {
      out.Print("%02x", static_cast<unsigned char>(*p));
    }
    out.Put('"');
  }

  void PutKey(const char* key, bool first = false) {
    if (!first) {
      out.Put(',');
    }
    PutString(key);
    out.Put(':');
  }

  void PutNumber(const char* key, long long value) {
    PutKey(key);
    out.Print("%lld", value);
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

  // Each sum of the bytes, as the tools print it.
  void PutSums(const FileSums& sums) {
    char hex[FileSums::kHexCapacity];
    for (const SumKind kind : {kCrc32, kMd5, kSha1, kSha256}) {
      PutKey(SumName(kind));
      out.Print("\"%s\"", sums.Hex(kind, hex));
    }
  }

  // A file of `files`: its name, size and sums.
  void PutFile(const char* name, const unsigned char* data,
               std::size_t length) {
    PutKey("name", true);
    PutString(name);
    PutNumber("size", static_cast<long long>(length));
    PutSums(SumBytes(data, length, kEverySum));
  }

  // With --image-sums: the sums of what was read, and how much it was.
  void PutSumsObject(const FileSums& sums) {
    PutKey("sums");
    out.Print("{\"size\":%llu", static_cast<unsigned long long>(sums.size));
    PutSums(sums);
    out.Put('}');
  }

  void PutSector(const D88Image::SectorRecord& sector) {
    PutKey("c", true);
    out.Print("%d", sector.c);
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

  void PutRun(const DiskCut& cut, int run) {
    const SectorRun& where = *kRuns[run];
    const D88Image::RunReport& report = cut.reports[run];
    PutKey("label", true);
    PutString(where.label);
    PutKey("start");
    out.Print("{\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d}", where.c, where.h,
              where.r, kSizeCode);
    PutNumber("length", where.length);
    PutNumber("delivered", report.delivered);
    PutNumber("missing", cut.MissingBytes(run));
    PutBool("complete", report.Complete());
    PutKey("stop");
    if (report.Complete()) {
      Put("null");
    } else {
      out.Print("{\"c\":%d,\"h\":%d,\"r\":%d,\"reason\":", report.c, report.h,
                report.r);
      PutString(ShortfallCode(report.shortfall));
      PutKey("text");
      PutString(ShortfallText(report.shortfall));
      PutBool("readOn", ReadOnPastShortfall(report));
      out.Put('}');
    }
    PutKey("sectors");
    out.Put('[');
    for (int k = 0; k < report.RecordsKept(); ++k) {
      Put(k == 0 ? "{" : ",{");
      PutSector(report.sectors[k]);
      out.Put('}');
    }
    out.Put(']');
  }

  // The fields every object starts with: what made it and of which image.
  void PutHead(const char* path) {
    Put("{");
    PutKey("format", true);
    out.Print("%d", kFormat);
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

  // Every distinct disk of the file.
  void PutDisks(const ImageDisks& disks, const DiskCut& cut) {
    PutKey("disks");
    out.Put('[');
    for (int disk = 0; disk < disks.summary.distinct; ++disk) {
      const DiskHeader& header = disks.At(disk).header;
      Put(disk == 0 ? "{" : ",{");
      PutKey("number", true);
      out.Print("%d", disk + 1);
      PutNumber("offset", header.offset);
      PutKey("name");
      PutReadable(header.name);
      PutKey("nameHex");
      PutHex(header.name);
      PutNumber("media", header.media);
      PutNameOrNull("mediaName", MediaName(header.media));
      PutNumber("size", header.size);
      PutBool("writeProtected", header.writeProtected);
      PutBool("cut", disk == cut.disk);
      if (disks.summed) {
        PutSumsObject(disks.At(disk).sums);
      }
      out.Put('}');
    }
    out.Put(']');
  }

  // The texts of the messages of one kind that tell of `disk` (-1: of
  // any), as a list of strings.
  void PutTexts(const Messages& messages, const char* key, MessageKind kind,
                int disk) {
    PutKey(key);
    out.Put('[');
    bool first = true;
    for (std::size_t i = 0; i < messages.KeptCount(); ++i) {
      const ToldMessage& told = messages.KeptAt(i);
      if (EntryOf(told.code).kind == kind && Tells(told, disk)) {
        Put(first ? "" : ",");
        PutString(told.text);
        first = false;
      }
    }
    out.Put(']');
  }

  static bool Tells(const ToldMessage& told, int disk) {
    return disk < 0 || Messages::OfDisk(told, disk);
  }

  // Every message of the image that tells of `disk` (-1: of any), with
  // its code and arguments.
  void PutMessages(const Messages& messages, int disk) {
    PutKey("messages");
    out.Put('[');
    bool first = true;
    for (std::size_t i = 0; i < messages.KeptCount(); ++i) {
      const ToldMessage& told = messages.KeptAt(i);
      if (!Tells(told, disk)) {
        continue;
      }
      const CodeEntry& entry = EntryOf(told.code);
      Put(first ? "{" : ",{");
      first = false;
      PutKey("kind", true);
      PutString(KindName(entry.kind));
      PutKey("code");
      PutString(entry.code);
      PutKey("args");
      out.Print("{%s}", told.args);
      PutKey("text");
      PutString(told.text);
      out.Put('}');
    }
    out.Put(']');
  }
};

}  // namespace

void PrintJson(const Messages& messages, const ImageDisks& disks,
               const DiskCut& cut, const char* path, const char* folder,
               bool written, const char* error) {
  JsonWriter json{messages.Text()};
  json.PutHead(path);
  json.PutDisks(disks, cut);
  json.PutBool("moreDisks", disks.summary.atLeast);
  if (disks.summed) {
    json.PutSumsObject(disks.sums);
  }
  json.PutTexts(messages, "notes", MessageKind::kNote, cut.disk);
  json.PutNumber("disk", cut.disk + 1);
  json.PutKey("runs");
  json.out.Put('[');
  for (int run = 0; run < kRunCount; ++run) {
    json.Put(run == 0 ? "{" : ",{");
    json.PutRun(cut, run);
    json.out.Put('}');
  }
  json.out.Put(']');
  json.PutKey("files");
  json.out.Put('[');
  for (std::size_t k = 0; error == nullptr && k < cut.FileCount(); ++k) {
    const PlannedFile file = cut.File(k);
    json.Put(k == 0 ? "{" : ",{");
    json.PutFile(file.name, file.data, file.length);
    json.out.Put('}');
  }
  json.out.Put(']');
  json.PutTexts(messages, "warnings", MessageKind::kWarning, cut.disk);
  json.PutMessages(messages, cut.disk);
  json.PutFolder(folder);
  json.PutBool("written", written);
  json.PutNameOrNull("error", error);
  json.Put("}\n");
}

void PrintJsonFailure(const Messages& messages, const char* path,
                      const char* folder) {
  JsonWriter json{messages.Text()};
  json.PutHead(path);
  json.PutFolder(folder);
  json.PutBool("written", false);
  json.PutKey("error");
  json.PutString(messages.LastReason());
  json.PutMessages(messages, -1);
  json.Put("}\n");
}

void PrintJsonSummary(TextOut& out, const BatchTally& tally) {
  JsonWriter json{out};
  json.PutHead(nullptr);
  json.PutKey("summary");
  json.out.Print("{%s,\"stopped\":", TallyCounts(tally).Json());
  if (tally.signal != 0) {
    json.Put("{\"image\":");
    if (tally.stoppedAt != nullptr) {
      json.PutReadable(tally.stoppedAt);
    } else {
      json.Put("null");
    }
    json.out.Print(",\"signal\":%d}", tally.signal);
  } else {
    json.Put("null");
  }
  json.Put("}}\n");
}

void PrintPutJson(const Messages& messages, const DiskCut& cut,
                  const PutPlan& put, bool written) {
  JsonWriter json{messages.Text()};
  json.PutHead(put.image);
  json.PutKey("put");
  json.Put("{");
  json.PutKey("output", true);
  json.PutReadable(put.output != nullptr ? put.output : put.image);
  json.PutKey("outputHex");
  json.PutHex(put.output != nullptr ? put.output : put.image);
  json.PutBool("inPlace", put.output == nullptr);
  json.PutNumber("disk", put.disk + 1);
  json.PutBool("repacked", put.repack);
  json.PutKey("sectors");
  json.out.Put('[');
  for (std::size_t i = 0; i < put.patchCount; ++i) {
    const Patch& patch = put.patches[i];
    const D88Image::SectorRecord& sector =
        cut.reports[patch.run].sectors[patch.sector];
    json.Put(i == 0 ? "{" : ",{");
    json.PutKey("run", true);
    json.PutString(kRuns[patch.run]->label);
    json.out.Print(",\"c\":%d,\"h\":%d,\"r\":%d", sector.c, sector.h, sector.r);
    json.PutNumber("offset", patch.offset);
    json.PutNumber("length", patch.length);
    json.PutBool("changes", patch.change);
    json.out.Put('}');
  }
  json.out.Put(']');
  json.PutKey("files");
  json.Put("[{");
  json.PutFile(kDriverName, put.driver, kDriverRun.length);
  json.out.Put('}');
  for (std::size_t k = 0; k < put.recordCount; ++k) {
    json.Put(",{");
    json.PutFile(DiskCut::MusicName(k).name, put.given + put.records[k].offset,
                 put.records[k].length);
    json.PutNumber("place", put.places[k]);
    json.out.Put('}');
  }
  json.out.Put(']');
  json.Put("}");
  json.PutTexts(messages, "warnings", MessageKind::kWarning, -1);
  json.PutMessages(messages, -1);
  json.PutBool("written", written);
  json.PutNameOrNull("error", nullptr);
  json.Put("}\n");
}
