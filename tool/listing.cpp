#include "listing.h"

#include <cstdint>
#include <cstdio>

#include "output.h"

namespace {

const char* MediaName(int mediaType) {
  switch (mediaType) {
    case 0x00:
      return " 2D";
    case 0x10:
      return " 2DD";
    case 0x20:
      return " 2HD";
    default:
      return "";
  }
}

const char* ShortfallText(D88Image::RunReport::Shortfall shortfall) {
  using Shortfall = D88Image::RunReport::Shortfall;
  switch (shortfall) {
    case Shortfall::kMissing:
      return "no such sector";
    case Shortfall::kShort:
      return "sector shorter than asked";
    case Shortfall::kCutOff:
      return "sector cut off by the end of the file";
    case Shortfall::kNone:
      break;
  }
  return "";
}

// Where a run that fell short did so: "incomplete at C H R (why)".
void DescribeShortfall(const D88Image::RunReport& report, char* out,
                       std::size_t capacity) {
  std::snprintf(out, capacity, "incomplete at C%d H%d R%d (%s)", report.c,
                report.h, report.r, ShortfallText(report.shortfall));
}

bool Complete(const D88Image::RunReport& report) {
  return report.shortfall == D88Image::RunReport::Shortfall::kNone;
}

}  // namespace

void PrintListing(D88Image& image, const Plan& plan) {
  char name[4 * D88Image::kNameLength + 1];
  for (int disk = 0; disk < image.DiskCount(); ++disk) {
    image.SelectDisk(disk);
    Escape(image.DiskName(), true, name, sizeof name);
    std::printf("disk %d%s: name \"%s\", media 0x%02X%s, size %lu\n", disk + 1,
                disk == plan.disk ? " (cut)" : "", name, image.MediaType(),
                MediaName(image.MediaType()),
                static_cast<unsigned long>(
                    static_cast<std::uint32_t>(image.DiskSize())));
  }
  char state[160];
  for (int run = 0; run < Plan::kRunCount; ++run) {
    const SectorRun& where = *plan.runs[run];
    std::printf("run %s: C%d H%d R%d, %d bytes, ", where.label, where.c,
                where.h, where.r, where.length);
    if (Complete(plan.reports[run])) {
      std::printf("complete\n");
    } else {
      DescribeShortfall(plan.reports[run], state, sizeof state);
      std::printf("%s, %d bytes missing\n", state, plan.MissingBytes(run));
    }
  }
  for (std::size_t k = 0; k < plan.FileCount(); ++k) {
    const PlannedFile file = plan.File(k);
    std::printf("file %s: %zu bytes\n", file.name, file.length);
  }
}

void WarnOfLostData(const char* imageName, const Plan& plan, int diskCount) {
  bool warned = false;
  char text[400];
  char state[160];
  for (int run = 0; run < Plan::kRunCount; ++run) {
    if (Complete(plan.reports[run])) {
      continue;
    }
    DescribeShortfall(plan.reports[run], state, sizeof state);
    // The driver is read first, into a zero buffer; a music piece leaves
    // whatever an earlier run put there.
    std::snprintf(text, sizeof text, "warning: %s run %s: %d bytes are %s",
                  plan.runs[run]->label, state, plan.MissingBytes(run),
                  run == 0 ? "zeros" : "zeros or earlier bytes");
    ReportError(imageName, text);
    warned = true;
  }
  if (warned && diskCount > 1) {
    std::snprintf(text, sizeof text,
                  "warning: this file holds %d disks; --list shows them and "
                  "--disk N cuts another",
                  diskCount);
    ReportError(imageName, text);
  }
}
