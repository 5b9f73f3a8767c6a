// What melsep says in each language, and what no locale may change: the
// progress lines, the usage line, the open-failure bytes, --json, --list
// and the files.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace {

using d88::Bytes;
using testsupport::RunMelsep;
using testsupport::RunResult;

using Environment = std::vector<std::string>;
const Environment kEnglish = {};  // the locale's variables cleared: C
// LANGUAGE chooses the language and LANG the encoding, so the Japanese texts below are compared as
// UTF-8.
const Environment kJapanese = {"LANGUAGE=ja", "LANG=C.UTF-8"};

// The input a test asks for; Make turns it into bytes. kEmpty and kNone both give no bytes: kEmpty
// goes with arguments that name the empty file, kNone with arguments that name no image made here.
enum class Image { kNone, kSample, kMissing, kDoubtful, kEmpty, kNoSectors };

Bytes Make(Image image) {
  switch (image) {
    case Image::kSample:
      return d88::SampleImage().image;
    case Image::kMissing: {
      d88::Disk disk = d88::SampleImage().disk;
      // Tracks are numbered two to a cylinder, so track 4 is C2 H0. The driver run is 7168 bytes
      // from C1 H1 R1, 5120 of them before this track and 2048 on it, which is why the warning
      // expected of this image names C2 H0 R1 and 2048 bytes.
      disk.tracks.erase(4);  // the driver's last two sectors
      return d88::BuildImage({disk});
    }
    case Image::kDoubtful:
      return d88::DoubtfulSample().image;
    case Image::kEmpty:
      return {};
    case Image::kNoSectors:
      // The file holds a disk, but one with nothing to cut. That has a message of its own,
      // different from the one for a file in which no disk is found.
      return d88::BuildImage({d88::Disk{}});
    case Image::kNone:
      break;
  }
  return {};
}

// Run puts an image outside the working folder and runs melsep inside it under a chosen locale.
// Keeping the image out of dir.Work() means that a listing of that folder shows what the run wrote
// and nothing else.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::HostIsWindows()) {
      GTEST_SKIP() << "Windows follows the user's UI language, which a test "
                      "cannot set for one process";
    }
  }
  // Runs melsep in `environment` with `args`, "IMAGE" standing for a file
  // of `image`.
  RunResult Run(const Environment& environment, Image image,
                std::vector<std::string> args) {
    // A file is written even for Image::kNone; it does no harm there, since no argument of those
    // runs names it.
    const std::string path = dir.Put(Make(image));
    // args is a copy, so the caller's list keeps its "IMAGE" for the next run. The word is
    // replaced where it is a whole argument, not where it is part of one.
    for (std::string& arg : args) {
      arg = arg == "IMAGE" ? path : arg;
    }
    testsupport::RunOptions options;
    options.environment = environment;
    return RunMelsep(dir.Work(), args, options);
  }

  // GoogleTest builds a new fixture for each test, so runs share this folder within one test and
  // not between tests.
  testsupport::TempDir dir;
};

// One message in both languages. The texts are fragments searched for in the output; those about
// an image begin at ": " because the path before it is a temporary one.
struct MessageCase {
  const char* name;
  Image image;
  std::vector<std::string> args;
  // True searches standard output, false standard error.
  bool onStdout;
  const char* english;   // in the output under C
  const char* japanese;  // in its place under LANGUAGE=ja
  // GoogleTest finds this function through the argument's type and prints the name in place of the
  // struct's raw bytes.
  friend void PrintTo(const MessageCase& value, std::ostream* os) {
    *os << value.name;
  }
};

// LanguageTest already derives from Test, so WithParamInterface adds just the parameter that
// TEST_P needs.
class MessageTest : public LanguageTest,
                    public ::testing::WithParamInterface<MessageCase> {
 protected:
  void SetUp() override {
    LanguageTest::SetUp();
    // GTEST_SKIP in the base returns from the base's SetUp alone and control comes back here, so
    // IsSkipped has to be asked. The locale matters because kJapanese names it.
    if (!IsSkipped() && !testsupport::HostHasLocale("C.UTF-8")) {
      GTEST_SKIP() << "the C library the tests run on has no C.UTF-8 locale "
                      "(an emulated host's, say)";
    }
  }
};

// The same command runs under both settings, and each text must turn up in the stream the case
// names. The Japanese run must also lack the English text, so a message printed in both languages
// fails.
TEST_P(MessageTest, IsJapaneseUnderJapaneseAndEnglishUnderC) {
  const MessageCase& c = GetParam();
  const RunResult english = Run(kEnglish, c.image, c.args);
  const RunResult japanese = Run(kJapanese, c.image, c.args);
  const std::string& inEnglish = c.onStdout ? english.out : english.err;
  const std::string& inJapanese = c.onStdout ? japanese.out : japanese.err;
  EXPECT_NE(inEnglish.find(c.english), std::string::npos) << inEnglish;
  EXPECT_NE(inJapanese.find(c.japanese), std::string::npos) << inJapanese;
  // Equal texts mean a line that stays untranslated. For those, asking that the English be absent
  // would contradict the search just made.
  if (std::string(c.english) != c.japanese) {
    EXPECT_EQ(inJapanese.find(c.english), std::string::npos) << inJapanese;
  }
  // The statuses are compared with each other, not with a fixed value: a change of language must
  // not change the outcome.
  EXPECT_EQ(english.status, japanese.status);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTest,
    ::testing::Values(
        MessageCase{"Help",
                    Image::kNone,
                    {"--help"},
                    true,
                    "Usage: melsep [OPTION]... IMAGE\n",
                    "使い方: melsep [OPTION]... IMAGE\n"},
        MessageCase{"BadOption",
                    Image::kNone,
                    {"--bogus"},
                    false,
                    "melsep: --bogus: unrecognized option\n"
                    "Try 'melsep --help' for more information.\n",
                    "melsep: --bogus: 認識できないオプションです\n"
                    "詳しくは 'melsep --help' を実行してください。\n"},
        MessageCase{
            "MissingSectors",
            Image::kMissing,
            {"IMAGE"},
            false,
            ": warning: driver run incomplete at C2 H0 R1 (no such "
            "sector): 2048 bytes are zeros\n",
            ": warning: ドライバー: セクター列が C2 H0 R1 で途切れて"
            "います (該当するセクターなし)。欠けた 2048 バイトは 0 で埋め"
            "ました\n"},
        MessageCase{"DoubtfulSector",
                    Image::kDoubtful,
                    {"IMAGE"},
                    false,
                    ": warning: driver: C1 H1 R3: data CRC error (status "
                    "0xB0); its bytes may be wrong\n",
                    ": warning: ドライバー: C1 H1 R3: データの CRC エラー "
                    "(ステータス 0xB0)。このセクターのデータは正しくない可能性"
                    "があります\n"},
        MessageCase{"NoDisk",
                    Image::kEmpty,
                    {"IMAGE"},
                    false,
                    ": no D88 disk in this file\n",
                    ": このファイルには D88 のディスクがありません\n"},
        MessageCase{"NotThisKind",
                    Image::kNoSectors,
                    {"IMAGE"},
                    false,
                    ": disk 1 holds none of the sectors melsep cuts (not "
                    "this kind of disk?)\n",
                    ": ディスク 1 には melsep が切り出すセクターがひとつも"
                    "ありません (melsep "
                    "が扱う種類のディスクではない可能性があります)\n"},
        MessageCase{"NoSuchDisk",
                    Image::kSample,
                    {"-d", "3", "IMAGE"},
                    false,
                    ": no disk 3 in this file (it holds 1)\n",
                    ": このファイルにディスク 3 はありません (ディスクは 1 "
                    "枚です)\n"},
        MessageCase{"BatchSummary",
                    Image::kEmpty,
                    {"-b", "IMAGE"},
                    false,
                    "melsep: 1 image: 0 cut, 1 not this kind of disk\n",
                    "melsep: イメージ 1 個: 切り出し 0 個、対象外 1 個\n"},
        // The system's words are what scripts match on, whatever the
        // C library's own catalog would make of them once a message has
        // set the locale.
        MessageCase{"SystemErrorStaysEnglish",
                    Image::kNone,
                    {"-b", "missing.d88", "gone.d88"},
                    false,
                    "melsep: gone.d88: No such file or directory\n",
                    "melsep: gone.d88: No such file or directory\n"}),
    testsupport::CaseName{});

// Under every locale a person may have, and one that cannot show Japanese.
std::vector<Environment> EveryLocale() {
  std::vector<Environment> locales = {kEnglish, kJapanese};
  const std::string made = testsupport::TestLocales();
  // Without the test locales the list is just the two settings above, and the tests that loop over
  // it still run.
  if (!made.empty()) {
    const std::string path = "LOCPATH=" + made;
    locales.push_back({path, "LANG=ja_JP.UTF-8"});
    locales.push_back({path, "LANG=ja_JP.SJIS"});
    // The setting that cannot show Japanese: LANGUAGE asks for it, but ISO-8859-1 has no kana.
    locales.push_back({path, "LANGUAGE=ja", "LANG=en_US.ISO-8859-1"});
  }
  return locales;
}

TEST_F(LanguageTest, FixedLinesAndScriptsOutputAreTheSameInEveryLocale) {
  // The run under C is the reference: its progress lines and file names are what the runs below
  // must match.
  const RunResult cut = Run(kEnglish, Image::kSample, {"IMAGE"});
  ASSERT_EQ(cut.status, 0);
  const std::vector<std::string> files = testsupport::ListFiles(dir.Work());
  // What scripts read of a disk with doubts, of one with a shortfall, and
  // of one refused.
  const std::vector<Image> reported = {Image::kDoubtful, Image::kMissing,
                                       Image::kNoSectors};
  // Gives six strings, two listings for each of three images, in a fixed order so that the vectors
  // compare item by item. Standard error is left out because warnings are translated. The
  // comparison needs Put to give the same path each time, since --json prints the image's path.
  const auto scriptsRead = [&](const Environment& locale) {
    std::vector<std::string> outputs;
    for (const Image image : reported) {
      outputs.push_back(Run(locale, image, {"--json", "IMAGE"}).out);
      outputs.push_back(Run(locale, image, {"-lv", "IMAGE"}).out);
    }
    return outputs;
  };
  const std::vector<std::string> scripts = scriptsRead(kEnglish);
  for (const Environment& locale : EveryLocale()) {
    // The last variable of each non-empty setting is its LANG, which is enough to tell which
    // locale failed.
    SCOPED_TRACE(locale.empty() ? "C" : locale.back());
    // The folder is emptied first, or files left by the run before could make this one pass
    // without writing anything.
    std::filesystem::remove_all(testsupport::Path8(dir.Work()));
    std::filesystem::create_directory(testsupport::Path8(dir.Work()));
    const RunResult again = Run(locale, Image::kSample, {"IMAGE"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, cut.out);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(testsupport::ListFiles(dir.Work()), files);
    // The listing above compares names alone, so one file's bytes are checked as well.
    const Bytes driver = testsupport::ReadFile(dir.WorkFile("DRIVER"));
    EXPECT_TRUE(testsupport::SameBytes(d88::SampleImage().driver, driver));

    const RunResult usage = Run(locale, Image::kNone, {});
    EXPECT_EQ(usage.err, "Usage: melsep [d88file]\n");
    EXPECT_EQ(usage.status, 1);
    const RunResult unopened = Run(locale, Image::kNone, {"missing.d88"});
    // These fixed bytes are expected here whatever the locale, since standard error is captured
    // and is no terminal.
    EXPECT_EQ(unopened.err, testsupport::kCannotOpen);
    EXPECT_EQ(unopened.status, 1);

    EXPECT_EQ(scriptsRead(locale), scripts);
  }
}

// A plain run has nothing to say, so it opens neither a locale nor the
// catalog; the first message does.
TEST_F(LanguageTest, PlainRunLoadsNoLocale) {
  const std::string trace = dir.Path("open.trace");
  testsupport::RunOptions options;
  // On success this fills options so that melsep runs under strace, which logs the calls that open
  // or look up files.
  if (!testsupport::UnderStrace(
          {"-o", trace, "-e", "trace=open,openat,stat,newfstatat"}, &options)) {
    GTEST_SKIP() << "needs strace, and melsep run directly";
  }
  options.environment = kJapanese;
  // Tells whether the trace names a locale file and whether it names the catalog. strace starts
  // its output file anew, so the pair speaks of this run alone. The search covers the whole text,
  // so the paths used here must not contain "locale" themselves.
  const auto opened = [&](Image image) {
    const std::string path = dir.Put(Make(image));
    RunMelsep(dir.Work(), {path}, options);
    const std::string calls = testsupport::Slurp(trace);
    return std::make_pair(calls.find("locale") != std::string::npos,
                          calls.find("melsep.mo") != std::string::npos);
  };
  EXPECT_EQ(opened(Image::kSample), std::make_pair(false, false));
  // A program with its catalog inside it opens no file for it, and its C
  // library loads no locale's files.
  const bool files = !testsupport::TestsABuiltInCatalog();
  // The image with missing sectors causes a warning, the first message that needs a translation.
  EXPECT_EQ(opened(Image::kMissing), std::make_pair(files, files));
}

// "認識できないオプションです" in Shift_JIS.
constexpr char kUnrecognizedInShiftJis[] =
    "\x94\x46\x8E\xAF\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x83\x49\x83\x76\x83\x56"
    "\x83\x87\x83\x93\x82\xC5\x82\xB7\n";

TEST_F(LanguageTest, GoesOutInTheLocalesEncodingOrInEnglish) {
  const std::string made = testsupport::TestLocales();
  if (made.empty()) {
    GTEST_SKIP() << "no test locales: localedef or the ja_JP and en_US "
                    "sources (Debian's locales package) are missing, or the "
                    "C library the tests run on cannot load them";
  }
  const std::string path = "LOCPATH=" + made;
  // LANGUAGE is not set here: LANG alone gives both the language and the encoding.
  EXPECT_EQ(Run({path, "LANG=ja_JP.SJIS"}, Image::kNone, {"--bogus"}).err,
            std::string("melsep: --bogus: ") + kUnrecognizedInShiftJis +
                "\x8F\xDA\x82\xB5\x82\xAD\x82\xCD 'melsep --help' "
                "\x82\xF0\x8E\xC0\x8D\x73\x82\xB5\x82\xC4\x82\xAD\x82\xBE"
                "\x82\xB3\x82\xA2\x81\x42\n");
  // A name in Shift_JIS shows as itself, its control bytes escaped; one
  // whose bytes are no Shift_JIS (UTF-8 of a character it lacks) goes out
  // as escapes.
  testsupport::RunOptions options;
  options.environment = {path, "LANG=ja_JP.SJIS"};
  // name holds the bytes of the file's name, shown the way they must appear in the message. shown
  // ends in ": " because the message goes on after the path.
  struct Named {
    std::string name, shown;
  };
  for (const Named& one : {
           Named{"\xF0\x9F\x98\x80.d88", "\\xF0\\x9F\\x98\\x80.d88: "},
           Named{"\x83\x66\x83\x42\x83\x58\x83\x4E\x1B[2J.d88",
                 "\x83\x66\x83\x42\x83\x58\x83\x4E\\x1B[2J.d88: "},
           // Half-width katakana, one byte each.
           Named{"\xB1\xB2.d88", "\xB1\xB2.d88: "},
       }) {
    const std::string named = dir.Put(Make(Image::kSample), one.name);
    // The sample has one disk, so asking for disk 9 brings an error that quotes the file's name.
    // The second bytes of the kana, 0x66 and 0x42 among them, are ASCII letters too, so the name
    // has to be read by character for the ESC alone to be escaped.
    const RunResult result = RunMelsep(dir.Work(), {"-d", "9", named}, options);
    EXPECT_NE(result.err.find(one.shown), std::string::npos) << result.err;
  }
  // Latin-1 has no kana, and a locale that is not installed has no
  // encoding: English, not question marks. A program whose C library needs
  // no locale installed (the static one) reads the encoding in the name.
  const std::string english =
      "melsep: --bogus: unrecognized option\n"
      "Try 'melsep --help' for more information.\n";
  const std::string japanese =
      "melsep: --bogus: \xE8\xAA\x8D\xE8\xAD\x98\xE3\x81\xA7\xE3\x81\x8D"
      "\xE3\x81\xAA\xE3\x81\x84\xE3\x82\xAA\xE3\x83\x97\xE3\x82\xB7"
      "\xE3\x83\xA7\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x99\n\xE8\xA9\xB3"
      "\xE3\x81\x97\xE3\x81\x8F\xE3\x81\xAF 'melsep --help' \xE3\x82\x92"
      "\xE5\xAE\x9F\xE8\xA1\x8C\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x8F"
      "\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82\n";
  const std::string& notInstalled =
      testsupport::TestsABuiltInCatalog() ? japanese : english;
  const std::pair<const char*, const std::string&> kLocales[] = {
      {"LANG=en_US.ISO-8859-1", english},
      {"LANG=xx_XX.UTF-8", notInstalled},
  };
  // LANGUAGE=ja is the same in both runs, so a difference in the result comes from the encoding
  // that LANG names.
  for (const auto& [lang, expected] : kLocales) {
    EXPECT_EQ(Run({path, "LANGUAGE=ja", lang}, Image::kNone, {"--bogus"}).err,
              expected)
        << lang;
  }
}

TEST_F(LanguageTest, JapaneseTerminalReadsJapanese) {
  const std::string made = testsupport::TestLocales();
  if (!testsupport::HostHasTerminals() || made.empty()) {
    GTEST_SKIP() << "needs a pseudo-terminal and the test locales "
                    "(localedef, Debian's locales package, and a C library "
                    "that loads what it makes)";
  }
  const Environment locale = {"LOCPATH=" + made, "LANG=ja_JP.UTF-8"};
  // The fixed line's UTF-8 form, then the one message form, with the
  // system's words in English.
  const RunResult unopened =
      testsupport::RunMelsepInTerminal(dir.Work(), {"missing.d88"}, locale);
  EXPECT_EQ(unopened.out,
            "ファイルをオープンできません.\r\n"
            "melsep: missing.d88: No such file or directory\r\n");
  const std::string image = dir.Put(Make(Image::kMissing));
  const RunResult warned =
      testsupport::RunMelsepInTerminal(dir.Work(), {image}, locale);
  EXPECT_NE(warned.out.find("cutting ... DRIVER\r\n"), std::string::npos);
  EXPECT_NE(warned.out.find(": warning: ドライバー: セクター列が C2 H0 R1 で"
                            "途切れています (該当するセクターなし)。欠けた "
                            "2048 バイトは 0 で埋めました\r\n"),
            std::string::npos)
      << warned.out;
}

}  // namespace
