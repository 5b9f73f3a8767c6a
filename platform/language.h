#ifndef MELSEP_PLATFORM_LANGUAGE_H
#define MELSEP_PLATFORM_LANGUAGE_H

// The language of what people read: the messages' catalog, chosen by the
// environment (the locale on POSIX, the user's UI language on Windows).
// Nothing here runs until the first message, so a plain run never loads a
// locale or a catalog.

#include <cstddef>
#include <cstdio>

// Marks English text for the catalog, where it is translated later.
#define N_(text) text

// The translation of the English text `english` in the person's language,
// or `english` itself: where the catalog has none, where the environment
// asks for English, or where the output's encoding cannot carry the
// translation (then every message stays English, never half translated).
const char* Translated(const char* english);

// Opens the catalog and the rest of what the first message would: for a
// thread that starts others that tell things, since opening it sets the
// process's locale, and nothing here is opened twice.
void OpenLanguage();

// Writes `length` bytes of UTF-8 text for a person to `stream`: as they
// are, or in the encoding of the locale (the console's code page) when
// translated text goes out in one that is not UTF-8.
void WriteShown(std::FILE* stream, const char* text, std::size_t length);

// Whether WriteShown writes the UTF-8 character of `length` bytes at `p` as
// itself, not as escapes of its bytes (\xE3, four columns each): for what
// measures a line before it is shown.
bool ShownAsItself(const char* p, std::size_t length);

// Where text for a person goes out in a locale's encoding that is not
// UTF-8 (Shift_JIS, EUC-JP): the length of the printable character of that
// encoding that a name has at `p`, with its UTF-8 form, terminated, in
// `utf8` (8 bytes), so that the name shows as itself; else 0. Only once a
// message has opened the catalog: before that, nothing is shown.
std::size_t LocaleCharacter(const char* p, char* utf8);

// The system's words for errno `error`, in English whatever the locale:
// scripts match on them, as on everything after a message's subject that
// is not the tool's own sentence.
const char* SystemErrorText(int error);

#endif  // MELSEP_PLATFORM_LANGUAGE_H
