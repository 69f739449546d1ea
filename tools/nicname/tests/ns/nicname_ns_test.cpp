// nicname on the card's code path: veth pairs in a network namespace.
#include "tools/nicname/nicname.h"

#include "libhearth/tests/ns/netns.h"

#include <gtest/gtest.h>

#include <net/if.h>

namespace {

int nicname(const char *from, const char *to)
{
    const char *argv[] = {"nicname", from, to, nullptr};
    return nicname_main(3, const_cast<char *const *>(argv));
}

// Kernels since 6.2 rename an interface that is up as well, so the refusal
// is shown with a name that is taken.
TEST(NicnameNs, RenamesAnInterfaceAndReportsARefusal)
{
    testtool::scratch_dir etc;
    NS_RUN({"link add vdown type veth peer name vdown-peer", "link add vup type veth peer name vup-peer"},
           etc.path, [&]() -> std::string {
               NS_CHECK(nicname("vdown", "mgmt0") == 0, "rename of a down interface");
               NS_CHECK(if_nametoindex("mgmt0") != 0 && if_nametoindex("vdown") == 0, "new name in place");

               int err = dup(2);
               std::string log = etc / "err";
               FILE *f = freopen(log.c_str(), "w", stderr);
               NS_CHECK(f, "stderr to a file");
               int rc = nicname("vup", "vup-peer");
               fflush(stderr);
               dup2(err, 2);
               NS_CHECK(rc == 255, "a taken name is refused");
               NS_CHECK(netns::file_text(log) == "ioctl(SIOCSIFNAME, vup->vup-peer): File exists\n",
                        "the ioctl line: " + netns::file_text(log));
               NS_CHECK(if_nametoindex("vup") != 0, "the interface keeps its name");
               return "";
           });
}

}  // namespace
