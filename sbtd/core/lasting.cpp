// The conditions that hold now, by name.
#include "sbtd/core/lasting.h"

#include <initializer_list>
#include <mutex>
#include <set>

namespace {

std::mutex conditions_lock;
std::set<std::string> conditions;

}  // namespace

bool lasting_condition(const std::string &key, bool on)
{
    std::lock_guard<std::mutex> hold(conditions_lock);
    if (on)
        return conditions.insert(key).second;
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

void lasting_conditions_forget(const std::string &loc)
{
    std::lock_guard<std::mutex> hold(conditions_lock);
    for (const char *after : {" ", "."}) {
        const std::string prefix = loc + after;
        for (auto it = conditions.lower_bound(prefix); it != conditions.end() && it->rfind(prefix, 0) == 0;)
            it = conditions.erase(it);
    }
}
