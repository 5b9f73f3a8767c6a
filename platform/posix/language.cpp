// The person's language on POSIX systems: gettext's catalog installed
// beside the program, or, in a build with MELSEP_EMBEDDED_CATALOG (the
// static one, whose C library may have no gettext of its own to speak of),
// the catalog built into it, chosen from the environment as gettext
// chooses. Either way the text goes out in the locale's encoding.
#include "language.h"

#include <iconv.h>
#include <langinfo.h>
#if !defined(MELSEP_EMBEDDED_CATALOG)
#include <libintl.h>
#endif
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <initializer_list>

#include "language_calls.h"
#if defined(MELSEP_EMBEDDED_CATALOG)
#include "embedded_catalog.h"
#endif

namespace {

#if defined(MELSEP_EMBEDDED_CATALOG)
const CatalogEntry kJapanese[] = {
#include "catalog_ja.inc"
};
bool japanese = false;  // asked for by the environment
#else
constexpr char kDomain[] = "melsep";
#endif

bool converting = false;  // from UTF-8 to the locale's encoding
iconv_t converter;        // while converting
iconv_t fromLocale;       // the other way, while converting
// A converter keeps state from call to call: one thread at a time.
pthread_mutex_t converters = PTHREAD_MUTEX_INITIALIZER;

// Holds the converters for its life.
class Converting {
 public:
  Converting() { pthread_mutex_lock(&converters); }
  ~Converting() { pthread_mutex_unlock(&converters); }
  Converting(const Converting&) = delete;
  Converting& operator=(const Converting&) = delete;
};

#if !defined(MELSEP_EMBEDDED_CATALOG)
// The catalogs go with the program, so that an archive unpacked anywhere
// speaks as the package does: share/locale beside its bin/ (an install
// under any prefix), else locale/ beside it (the build's own folder).
const char* CatalogFolder(char* out, std::size_t capacity) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    return MELSEP_LOCALEDIR;
  }
  self[length] = '\0';
  char* slash = std::strrchr(self, '/');
  if (slash == nullptr || static_cast<std::size_t>(length) + 20 > capacity) {
    return MELSEP_LOCALEDIR;
  }
  *slash = '\0';
  std::strcpy(out, self);
  std::strcat(out, "/locale");
  struct stat status {};
  if (stat(out, &status) == 0 && S_ISDIR(status.st_mode)) {
    return out;
  }
  std::strcpy(out, self);
  std::strcat(out, "/../share/locale");
  return out;
}

#endif

// The locale the environment names for `category` (LC_CTYPE's variable,
// say), as setlocale reads it: LC_ALL, that variable, then LANG; "" for
// none.
const char* LocaleName(const char* category) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* name = std::getenv(variable);
    if (name != nullptr && *name != '\0') {
      return name;
    }
  }
  return "";
}

// The encoding a locale's name says ("ja_JP.SJIS", "ja_JP.eucJP@euro"), in
// `out`; else the C library's word for it. A C library whose every locale
// is UTF-8 (musl) tells a name's encoding only by the name.
const char* Codeset(char* out, std::size_t capacity) {
  const char* dot = std::strchr(LocaleName("LC_CTYPE"), '.');
  if (dot == nullptr) {
    return nl_langinfo(CODESET);
  }
  std::size_t length = std::strcspn(dot + 1, "@");
  length = length < capacity ? length : capacity - 1;
  std::memcpy(out, dot + 1, length);
  out[length] = '\0';
  return out;
}

// UTF-8 by any of its spellings: "UTF-8", "utf8".
bool IsUtf8(const char* codeset) {
  char letters[8] = {};
  std::size_t used = 0;
  for (const char* p = codeset; *p != '\0' && used + 1 < sizeof letters; ++p) {
    if (*p != '-' && *p != '_') {
      letters[used++] =
          static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
  }
  return std::strcmp(letters, "utf8") == 0;
}

#if defined(MELSEP_EMBEDDED_CATALOG)
// Whether the environment asks for Japanese, as gettext reads it: never in
// the C locale; else the first of LANGUAGE's list that there is a catalog
// for, or without that list, the messages' locale.
bool AsksForJapanese() {
  const char* messages = LocaleName("LC_MESSAGES");
  if (*messages == '\0' || std::strcmp(messages, "C") == 0 ||
      std::strcmp(messages, "POSIX") == 0) {
    return false;
  }
  const auto isJapanese = [](const char* name, std::size_t length) {
    return length >= 2 && std::strncmp(name, "ja", 2) == 0 &&
           (length == 2 || std::strchr("_.@", name[2]) != nullptr);
  };
  const char* list = std::getenv("LANGUAGE");
  if (list == nullptr || *list == '\0') {
    return isJapanese(messages, std::strlen(messages));
  }
  for (const char* entry = list; *entry != '\0';) {
    const std::size_t length = std::strcspn(entry, ":");
    if (isJapanese(entry, length)) {
      return true;
    }
    entry += length + (entry[length] == ':' ? 1 : 0);
  }
  return false;
}
#endif

}  // namespace

bool OpenCatalog() {
  // Which language comes from LC_MESSAGES (and LANGUAGE), the encoding it
  // goes out in from LC_CTYPE; numbers and the rest stay C.
  if (setlocale(LC_MESSAGES, "") == nullptr ||
      setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
#if defined(MELSEP_EMBEDDED_CATALOG)
  japanese = AsksForJapanese();
#else
  char folder[PATH_MAX + 32];
  if (bindtextdomain(kDomain, CatalogFolder(folder, sizeof folder)) ==
          nullptr ||
      bind_textdomain_codeset(kDomain, "UTF-8") == nullptr) {
    return false;
  }
#endif
  char named[32];
  const char* codeset = Codeset(named, sizeof named);
  if (IsUtf8(codeset)) {
    return true;
  }
  converter = iconv_open(codeset, "UTF-8");
  fromLocale = iconv_open("UTF-8", codeset);
  // iconv_open says it failed by this value, which only a cast can make.
  const auto failed = reinterpret_cast<iconv_t>(-1);  // NOLINT
  converting = converter != failed && fromLocale != failed;
  return converting;
}

namespace {

// Converts as much of `*in` as fits into `*out`; false where a character
// has no form in the locale's encoding (or is cut off at the end), `*in`
// then at its start. A character at a time: a converter that writes a
// stand-in for one it cannot convert ('*', musl's) tells only by its count.
bool Convert(const char** in, std::size_t* inLeft, char** out,
             std::size_t* outLeft) {
  while (*inLeft > 0) {
    const auto lead = static_cast<unsigned char>(**in);
    const std::size_t whole = lead < 0xC0   ? 1
                              : lead < 0xE0 ? 2
                              : lead < 0xF0 ? 3
                                            : 4;
    const std::size_t length = whole < *inLeft ? whole : *inLeft;
    char* from = const_cast<char*>(*in);
    std::size_t left = length;
    char* const start = *out;
    const std::size_t room = *outLeft;
    const std::size_t converted = iconv(converter, &from, &left, out, outLeft);
    if (converted == static_cast<std::size_t>(-1) || converted > 0 ||
        left != 0) {
      const bool full =
          converted == static_cast<std::size_t>(-1) && errno == E2BIG;
      *out = start;
      *outLeft = room;
      return full;
    }
    *in += length;
    *inLeft -= length;
  }
  // Back to the initial shift state, for encodings that have one.
  iconv(converter, nullptr, nullptr, out, outLeft);
  return true;
}

// The code point of the one UTF-8 character at `p`, as a converter wrote
// it.
std::uint32_t CodePoint(const char* p) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  const unsigned char lead = bytes[0];
  const int more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  std::uint32_t point = more == 0 ? lead : lead & (0x3FU >> more);
  for (int k = 1; k <= more; ++k) {
    point = (point << 6U) | (bytes[k] & 0x3FU);
  }
  return point;
}

// Whether all of `text` has a form in the locale's encoding.
bool Convertible(const char* text) {
  const char* in = text;
  std::size_t inLeft = std::strlen(text);
  char scratch[1024];
  for (;;) {
    char* out = scratch;
    std::size_t outLeft = sizeof scratch;
    if (!Convert(&in, &inLeft, &out, &outLeft)) {
      return false;
    }
    if (inLeft == 0) {
      return true;
    }
  }
}

}  // namespace

const char* CatalogText(const char* english) {
#if defined(MELSEP_EMBEDDED_CATALOG)
  const char* text = japanese ? CatalogLookUp(kJapanese, english) : english;
#else
  const char* text = dgettext(kDomain, english);
#endif
  if (!converting || text == english) {
    return text;
  }
  const Converting held;
  return Convertible(text) ? text : english;
}

void WriteShown(std::FILE* stream, const char* text, std::size_t length) {
  if (!converting) {
    std::fwrite(text, 1, length, stream);
    return;
  }
  const Converting held;
  const char* in = text;
  std::size_t inLeft = length;
  char buffer[4096];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    const bool whole = Convert(&in, &inLeft, &out, &outLeft);
    std::fwrite(buffer, 1, sizeof buffer - outLeft, stream);
    if (!whole) {
      // A byte of a name the encoding cannot show goes out escaped.
      static const char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(*in);
      const char escaped[] = {'\\', 'x', kHex[byte >> 4U], kHex[byte & 0xFU]};
      std::fwrite(escaped, 1, sizeof escaped, stream);
      ++in;
      --inLeft;
    }
  }
}

bool ShownAsItself(const char* p, std::size_t length) {
  if (!converting) {
    return true;
  }
  const Converting held;
  const char* in = p;
  std::size_t inLeft = length;
  char scratch[16];
  char* out = scratch;
  std::size_t outLeft = sizeof scratch;
  return Convert(&in, &inLeft, &out, &outLeft) && inLeft == 0;
}

std::size_t LocaleCharacter(const char* p, char* utf8) {
  if (!converting) {
    return 0;
  }
  // The fewest bytes that make one whole character of the encoding, taken
  // through the converter rather than the C library's multibyte calls,
  // which some (musl) know only as UTF-8.
  const Converting held;
  const std::size_t available = strnlen(p, 4);
  for (std::size_t length = 1; length <= available; ++length) {
    char* in = const_cast<char*>(p);
    std::size_t inLeft = length;
    char* out = utf8;
    std::size_t outLeft = 7;
    const std::size_t converted =
        iconv(fromLocale, &in, &inLeft, &out, &outLeft);
    const int why = errno;
    iconv(fromLocale, nullptr, nullptr, nullptr, nullptr);
    if (converted == static_cast<std::size_t>(-1) && why == EINVAL) {
      continue;  // a character's first bytes only
    }
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0) {
      return 0;
    }
    *out = '\0';
    // Nothing but a character a terminal shows: no control (C1 too).
    return std::iswprint(static_cast<wint_t>(CodePoint(utf8))) != 0 ? length
                                                                    : 0;
  }
  return 0;
}

namespace {

locale_t englishLocale = nullptr;

}  // namespace

#if !defined(__GLIBC__)
// glibc's words for what a run may meet, where another C library (musl,
// macOS) has words of its own: scripts match on them, on every build.
const char* GlibcWords(int error) {
  switch (error) {
    case EIO:
      return "Input/output error";
    case ENXIO:
      return "No such device or address";
    case EBADF:
      return "Bad file descriptor";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case ENOMEM:
      return "Cannot allocate memory";
    case EBUSY:
      return "Device or resource busy";
    case EXDEV:
      return "Invalid cross-device link";
    case ENFILE:
      return "Too many open files in system";
    case EMFILE:
      return "Too many open files";
    case ESPIPE:
      return "Illegal seek";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOLCK:
      return "No locks available";
    case ENOSYS:
      return "Function not implemented";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EOVERFLOW:
      return "Value too large for defined data type";
    case EOPNOTSUPP:
      return "Operation not supported";
    case EDQUOT:
      return "Disk quota exceeded";
    case ENOTTY:
      return "Inappropriate ioctl for device";
    default:
      return nullptr;
  }
}
#endif

const char* SystemErrorText(int error) {
#if !defined(__GLIBC__)
  if (const char* words = GlibcWords(error)) {
    return words;
  }
#endif
  if (englishLocale == nullptr) {
    englishLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  }
  return englishLocale != nullptr ? strerror_l(error, englishLocale)
                                  : std::strerror(error);
}
