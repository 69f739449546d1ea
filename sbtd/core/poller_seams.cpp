// Least form of the table writers the poller calls, whose own file comes
// later and takes its lines from here.
#include "sbtd/core/element.h"
#include "sbtd/core/seams.h"

void write_tables(element_tree *)
{
}
