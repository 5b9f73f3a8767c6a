#include "language.h"

#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "language_calls.h"

namespace {

constexpr char kDomain[] = "melsep";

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

}  // namespace

bool OpenCatalog() {
  // Which language comes from LC_MESSAGES (and LANGUAGE), the encoding it
  // goes out in from LC_CTYPE; numbers and the rest stay C.
  if (setlocale(LC_MESSAGES, "") == nullptr ||
      setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  char folder[PATH_MAX + 32];
  if (bindtextdomain(kDomain, CatalogFolder(folder, sizeof folder)) ==
          nullptr ||
      bind_textdomain_codeset(kDomain, "UTF-8") == nullptr) {
    return false;
  }
  const char* codeset = nl_langinfo(CODESET);
  if (std::strcmp(codeset, "UTF-8") == 0) {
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
// has no form in the locale's encoding (or is cut off at the end).
bool Convert(const char** in, std::size_t* inLeft, char** out,
             std::size_t* outLeft) {
  while (*inLeft > 0) {
    char* from = const_cast<char*>(*in);
    if (iconv(converter, &from, inLeft, out, outLeft) ==
        static_cast<std::size_t>(-1)) {
      *in = from;
      return errno == E2BIG;
    }
    *in = from;
  }
  // Back to the initial shift state, for encodings that have one.
  iconv(converter, nullptr, nullptr, out, outLeft);
  return true;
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
  const char* text = dgettext(kDomain, english);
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
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t length =
      std::mbrtowc(&wide, p, strnlen(p, MB_CUR_MAX), &state);
  // Nothing of that encoding, or a control (C1 too) that a terminal obeys.
  if (length == 0 || length > MB_CUR_MAX ||
      !std::iswprint(static_cast<wint_t>(wide))) {
    return 0;
  }
  char* in = const_cast<char*>(p);
  std::size_t inLeft = length;
  char* out = utf8;
  std::size_t outLeft = 7;
  const Converting held;
  if (iconv(fromLocale, &in, &inLeft, &out, &outLeft) ==
          static_cast<std::size_t>(-1) ||
      inLeft != 0) {
    iconv(fromLocale, nullptr, nullptr, nullptr, nullptr);
    return 0;
  }
  *out = '\0';
  return length;
}

namespace {

locale_t englishLocale = nullptr;

}  // namespace

const char* SystemErrorText(int error) {
  if (englishLocale == nullptr) {
    englishLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  }
  return englishLocale != nullptr ? strerror_l(error, englishLocale)
                                  : std::strerror(error);
}
