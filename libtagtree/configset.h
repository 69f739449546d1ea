// Configuration sets: the settings of one location and the rows beneath it
// as text, carried in one RPC value by the save and restore paths.
#pragma once

#include "libtagtree/location.h"

#include <cstdint>

struct xmlrpc_env;
struct xmlrpc_value;

enum : uint32_t {
    ITEM_SET_BY_USER = 1,
    ITEM_MATCHES_DEFAULT = 2,
};

// Circular doubly linked list; an empty list points at itself.
struct config_link {
    config_link *next;
    config_link *prev;
};

struct config_item {
    config_link link;
    uint32_t tag;
    char *value;  // owned, may be absent
    char *def;    // owned, may be absent
    uint32_t flags;
};

struct config_row {
    location loc;
    config_link link;
    uint32_t flags;
    config_link items;
};

struct config_set {
    location loc;
    config_link rows;
};

config_set *get_config(const location *loc);
config_row *find_row(config_set *set, const location *loc);
config_row *get_row(config_set *set, const location *loc);
config_item *find_item(config_row *row, uint32_t tag);
config_item *get_item(config_row *row, uint32_t tag);
int count_items(const config_row *row);
void free_item(config_item *item);
void free_row(config_row *row);
void free_config(config_set *set);

// Walking: the first element or none, then the next or none.
config_row *config_first_row(config_set *set);
config_row *config_next_row(config_set *set, config_row *row);
config_item *config_first_item(config_row *row);
config_item *config_next_item(config_row *row, config_item *item);

xmlrpc_value *xmlrpc_build_config(xmlrpc_env *env, const config_set *set);
// A malformed set (flags 0, wrong shapes) is refused whole: a fault and none.
config_set *xmlrpc_parse_config(xmlrpc_env *env, xmlrpc_value *value);
