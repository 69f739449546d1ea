// The conditions that hold now, by name.
#include "sbtd/core/lasting.h"

#include "libhearth/hearth.h"

#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

namespace {

// How a condition is named in its end line.
struct said {
    std::string name;
    int level;
};

std::mutex conditions_lock;
std::map<std::string, said> conditions;

// The end line of a condition that ends without its caller: said after the
// lock is let go (a log line may take its time).
struct ended {
    std::string loc;
    said as;
};

ended end_of(const std::string &key, const said &as)
{
    const size_t space = key.find(' ');
    std::string name = as.name;
    if (name.empty())
        name = space == std::string::npos ? key : key.substr(space + 1);
    return {key.substr(0, space), {name, as.level}};
}

// Takes the conditions whose keys start with one of the prefixes (the whole
// key when exact), with their end lines.
std::vector<ended> take(std::initializer_list<std::string> prefixes, bool exact = false)
{
    std::vector<ended> lines;
    std::lock_guard<std::mutex> hold(conditions_lock);
    for (const std::string &prefix : prefixes)
        for (auto it = conditions.lower_bound(prefix);
             it != conditions.end() && (exact ? it->first == prefix : it->first.rfind(prefix, 0) == 0);) {
            lines.push_back(end_of(it->first, it->second));
            it = conditions.erase(it);
        }
    return lines;
}

void say_ended(const std::vector<ended> &lines, const char *why)
{
    for (const ended &x : lines)
        sbmlog(x.as.level, nullptr, "%s: %s ended: %s\n", x.loc.c_str(), x.as.name.c_str(), why);
}

}  // namespace

bool lasting_condition(const std::string &key, bool on, const std::string &name, int level)
{
    std::lock_guard<std::mutex> hold(conditions_lock);
    if (on)
        return conditions.emplace(key, said{name, level}).second;
    return conditions.erase(key) != 0;
}

bool lasting_condition_holds(const std::string &key)
{
    std::lock_guard<std::mutex> hold(conditions_lock);
    return conditions.count(key) != 0;
}

void lasting_conditions_clear(void)
{
    std::lock_guard<std::mutex> hold(conditions_lock);
    conditions.clear();
}

void lasting_condition_end(const std::string &key, const char *why)
{
    say_ended(take({key}, true), why);
}

void lasting_conditions_end(const std::string &prefix, const char *why)
{
    say_ended(take({prefix}), why);
}

void lasting_conditions_end_unless(const std::string &prefix, const std::string &suffix, const char *why)
{
    std::vector<ended> lines;
    {
        std::lock_guard<std::mutex> hold(conditions_lock);
        for (auto it = conditions.lower_bound(prefix); it != conditions.end() && it->first.rfind(prefix, 0) == 0;) {
            const std::string &key = it->first;
            if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
                ++it;
                continue;
            }
            lines.push_back(end_of(key, it->second));
            it = conditions.erase(it);
        }
    }
    say_ended(lines, why);
}

void lasting_conditions_forget(const std::string &loc)
{
    say_ended(take({loc + " ", loc + "."}), "module removed");
}
