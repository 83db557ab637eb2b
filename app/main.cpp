#include "app/Kw_Main.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int status = Kw_Main::main(argc, argv);
    // Background threads are not waited for: end the process without
    // running destructors under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
