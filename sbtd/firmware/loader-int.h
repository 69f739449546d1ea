// Shared by the loader frame and the loader state machine.
#pragma once

#include <string>

struct element;

// The element's name as its getName operation reads it in force, or
// "<unknown>".
std::string loader_elem_name(element *e);
