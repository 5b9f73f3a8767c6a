#ifndef MELSEP_PLATFORM_WEB_PAGE_LANGUAGE_H
#define MELSEP_PLATFORM_WEB_PAGE_LANGUAGE_H

// The language the page shows, which its core's messages follow: Japanese,
// or English. The page may change it between runs.
void ChooseLanguage(bool japanese);

#endif  // MELSEP_PLATFORM_WEB_PAGE_LANGUAGE_H
