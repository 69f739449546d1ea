// Conditions that last (a module that is not what its board id says, a
// reading out of range, a placement that leaves no room): logged once when
// they start and once when they end, never at every pass in between.
#pragma once

#include <string>

// Records whether the condition named `key` holds now; true when that is a
// change, which the caller then logs.  A condition never seen is off.
bool lasting_condition(const std::string &key, bool on);

// Whether the condition named `key` holds now.
bool lasting_condition_holds(const std::string &key);

// Forgets every condition: a fresh start of the daemon or a test.
void lasting_conditions_clear(void);

// Forgets, unsaid, the conditions of a position and of the elements below
// it (keys "<loc> ..." and "<loc>...."): the position was found empty, so
// whatever held there ended with its module.
void lasting_conditions_forget(const std::string &loc);
