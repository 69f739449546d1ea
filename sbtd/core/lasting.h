// Conditions that last (a module that is not what its board id says, a
// reading out of range, a placement that leaves no room): logged once when
// they start and once when they end, never at every pass in between.
#pragma once

#include <syslog.h>

#include <string>

// Records whether the condition named `key` ("<loc> <name>") holds now;
// true when that is a change, which the caller then logs.  A condition
// never seen is off.  `name` and `level` are the condition's in the line
// said when it ends without its caller (its module removed or plugged
// out): "<loc>: <name> ended: <why>"; without a name, the key's words after
// the location.
bool lasting_condition(const std::string &key, bool on, const std::string &name = {}, int level = LOG_NOTICE);

// Whether the condition named `key` holds now.
bool lasting_condition_holds(const std::string &key);

// Forgets every condition, unsaid: a fresh start of the daemon or a test.
void lasting_conditions_clear(void);

// Ends the condition `key` when it holds, with its line ending in `why`.
void lasting_condition_end(const std::string &key, const char *why);
// Ends every condition whose key starts with `prefix`, each with its line.
void lasting_conditions_end(const std::string &prefix, const char *why);
// Ends every condition whose key starts with `prefix` and does not end
// with `suffix`, each with its line.
void lasting_conditions_end_unless(const std::string &prefix, const std::string &suffix, const char *why);

// Ends the conditions of a position and of the elements below it (keys
// "<loc> ..." and "<loc>...."), each with its line: the position was found
// empty, so whatever held there ended with its module.
void lasting_conditions_forget(const std::string &loc);
