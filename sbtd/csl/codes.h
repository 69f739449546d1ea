// Operation and result codes shared by the configuration store, every
// driver member, shim and hook of the daemon.  Their numbers are defined
// here and nowhere else.
#pragma once

// What a set member is asked to do.
enum : int {
    SET_OP_SUPPORTED = 0,        // is the object and value supported; change nothing
    SET_OP_CHECK = 1,            // validate against the present state; change nothing
    SET_OP_CACHE = 2,            // update the cached view in the read-only tree, never the hardware
    SET_OP_COMMIT = 3,           // apply
    SET_OP_RESTORE_DEFAULT = 4,  // restore the default (drivers see a COMMIT of it instead)
};

// Which value a get member answers.
enum : int {
    GET_OP_DEFAULT = 0,  // the element's default
    GET_OP_ADMIN = 1,    // the configured value
    GET_OP_JUMPER = 2,   // the value the module's jumpers or DIP switches impose
    GET_OP_OPER = 3,     // the value in force in the hardware
};

// Results of every store operation and member besides 0 (success) and -1
// (any other failure, also: no member for the object).
enum : int {
    NOT_IN_CSL = -90,         // the driver keeps the value itself; the store keeps none
    CSL_BAD_LOCATION = -91,   // the location cannot exist
    CSL_NO_ELEMENT = -92,     // no element is present at the location
    CSL_TYPE_MISMATCH = -93,  // type or model differs from what is recorded
    CSL_NO_VALUE = -94,       // no value available
    CSL_REFUSED = -95,        // refused, invalid or not supported
    CSL_REFUSED_NOW = -96,    // refused in the present state, with a text for the user
    CSL_BAD_ARGUMENT = -98,   // a value or operation code the member does not accept
    CSL_NOT_HANDLED = -99,    // not handled by this hook: the caller goes on generically
    CSL_NO_DEFAULT = -100,    // the object has no default
};
