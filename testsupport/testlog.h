// Test-side program hooks: every test program gets a vsbmlog that records
// each log call so that tests can assert on what was logged.
#pragma once

#include <string>
#include <vector>

struct sbuf;

namespace testlog {

struct Line {
    int level;
    bool had_collector;
    std::string text;
};

void clear();
std::vector<Line> lines();
// True when some recorded line contains the text.
bool contains(const std::string &text);
// Number of recorded lines containing the text.
int count(const std::string &text);
// Echo every line to stderr as well (for debugging a test).
void set_echo(bool on);
// Calls `fn` on the logging thread after each line is recorded, so that a
// test can act at the very moment a line is written; nullptr ends it.
void on_line(void (*fn)(const Line &));

}  // namespace testlog
