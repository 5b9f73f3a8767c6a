#ifndef MELSEP_TOOL_WORDS_SAY_H
#define MELSEP_TOOL_WORDS_SAY_H

#include "language.h"

// The words a message is told in: English, for what scripts read (--json,
// the reasons a batch records), or the person's own, for what is shown.
// Every sentence of a message goes through one, marked for the catalog:
// say("...") or N_("...").
struct Words {
  bool shown;
  const char* operator()(const char* english) const {
    return shown ? Translated(english) : english;
  }
};

#endif  // MELSEP_TOOL_WORDS_SAY_H
