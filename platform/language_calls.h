#ifndef MELSEP_PLATFORM_LANGUAGE_CALLS_H
#define MELSEP_PLATFORM_LANGUAGE_CALLS_H

// What each system does for language.h (posix/, windows/, web/).

// Opens the catalog the environment asks for; false when the messages are
// to stay English. Called once, at the first message.
bool OpenCatalog();

// The catalog's text for `english`, or `english` where it has none.
const char* CatalogText(const char* english);

#endif  // MELSEP_PLATFORM_LANGUAGE_CALLS_H
