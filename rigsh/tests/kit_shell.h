// What the rigsh tests share around the kit: the I2C transfers the buses saw
// as text, lines typed into the shell, and the end of a session.
#pragma once

#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kit_shell {

// How a transfer reads: "[t<bus> ]dev offset len[ f<flags>]", and for writes
// the mark and the bytes, "<mark>aa bb]".
struct xfer_style {
    bool target;             // lead with the bus
    bool flags;              // show the request flags
    const char *write_mark;  // before the written bytes
};

inline constexpr xfer_style FULL = {true, true, " ["};
inline constexpr xfer_style WITH_FLAGS = {false, true, " ["};
inline constexpr xfer_style PLAIN = {false, false, " ["};
inline constexpr xfer_style MARKED = {false, false, " w ["};

inline std::string xfer(const sim_log_entry &e, const xfer_style &style)
{
    char text[64];
    std::string s;
    if (style.target) {
        snprintf(text, sizeof text, "t%u ", e.target);
        s += text;
    }
    snprintf(text, sizeof text, "%02x %d %u", e.dev, e.offset, e.len);
    s += text;
    if (style.flags) {
        snprintf(text, sizeof text, " f%x", e.flags);
        s += text;
    }
    if (e.flags & I2C_F_WRITE) {
        s += style.write_mark;
        for (size_t i = 0; i < e.bytes.size(); i++) {
            snprintf(text, sizeof text, "%s%02x", i ? " " : "", e.bytes[i]);
            s += text;
        }
        s += "]";
    }
    return s;
}

// Whether the text holds the part.
inline bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Every I2C transfer of the log, oldest first.
inline std::vector<std::string> transfers(const xfer_style &style)
{
    std::vector<std::string> out;
    for (const auto &e : sim_log())
        if (e.kind == 'I')
            out.push_back(xfer(e, style));
    return out;
}

// What the shell printed for the lines, typed one after the other.
inline std::string type(const std::vector<std::string> &lines)
{
    testing::internal::CaptureStdout();
    for (const auto &l : lines)
        rigsh_handle_line(l.c_str(), 0);
    return testing::internal::GetCapturedStdout();
}

// What a line typed into the shell answered, and what it printed.
struct typed {
    int answer;
    std::string out;
};

inline typed type_line(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int answer = rigsh_parse(static_cast<int>(words.size()), argv.data());
    fflush(stdout);
    return {answer, testing::internal::GetCapturedStdout()};
}

// The kit with the chassis described (empty: the default chassis), the
// I2C layer on its buses and the commands.  Callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
inline void place(const std::string &description)
{
    static const i2c_driver *const drivers[] = {&i2c_sim_driver, nullptr};
    sim_begin();
    sim_chassis_desc d;
    std::string error;
    if (description.empty())
        sim_chassis_default(&d);
    else
        ASSERT_EQ(sim_chassis_parse(description, &d, &error), 0) << error;
    std::vector<std::string> unplaced;
    sim_chassis_build(d, &unplaced);
    ASSERT_TRUE(unplaced.empty()) << unplaced[0];
    ASSERT_EQ(i2c_probe(drivers), 0);
    debug_print = 0;
    rigsh_register_all();
}

// Begins a session on the chassis the description places, with a clock
// that moves only when told.
inline void begin(const std::string &description)
{
    ASSERT_NO_FATAL_FAILURE(place(description));
    timespec tod{1000000, 0}, mono{5000, 0};
    clock_manual_start(&tod, &mono);
}

// Ends what a fixture began: the commands, the I2C layer, the kit.
inline void end(void)
{
    rigsh_fini();
    i2c_fini();
    sim_drop_bus_sems();
    sim_end();
}

}  // namespace kit_shell
