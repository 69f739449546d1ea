// The control channel's "module" requests as the models read them, and the
// replies they give: a request's top-level members as plain values, and a
// reply built from encoded values.  Only the control channel parses and
// writes JSON, so that a model compiles without a JSON library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

struct sim_json_value {
    enum kind_t { OTHER, INTEGER, TEXT, TRUTH };
    kind_t kind = OTHER;   // a fraction, array, object or null is OTHER
    bool negative = false; // INTEGER: below 0 (number holds its two's complement)
    uint64_t number = 0;
    std::string text;
    bool truth = false;
};

struct sim_json_request {
    bool object = false;  // the text is a JSON object
    std::map<std::string, sim_json_value> members;

    // The member of that name, or null.
    const sim_json_value *member(const char *key) const;
    // The member's text, or "" when it is missing or not a text.
    std::string text(const char *key) const;
    // A whole number 0 or more in *out: false when missing, negative or
    // not a whole number.
    bool unsigned_number(const char *key, uint64_t *out) const;
};

// Reads a request; one that is not a JSON object reads as no member.
sim_json_request sim_json_read(const std::string &text);

// Encoded values of a reply.
std::string sim_json_text(const std::string &text);
std::string sim_json_truth(bool b);
std::string sim_json_signed(int64_t n);
std::string sim_json_unsigned(uint64_t n);
template <class T>
    requires std::is_integral_v<T>
std::string sim_json_number(T n)
{
    if constexpr (std::is_signed_v<T>)
        return sim_json_signed(n);
    else
        return sim_json_unsigned(n);
}
std::string sim_json_array(const std::vector<std::string> &encoded);
// An object of encoded members, in the order of their names.
std::string sim_json_object(const std::map<std::string, std::string> &encoded);
