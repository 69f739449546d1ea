// logrelayd [-n|-d] [-l filename]: the system log daemon.
#include "tools/logrelayd/logrelayd.h"

int main(int argc, char **argv)
{
    return logrelayd_run(argc, argv);
}
