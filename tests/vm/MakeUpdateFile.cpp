// Writes the update file of the end-to-end runs and, beside it, the data of
// each of its flagged blocks as the controller must receive it
// (blockN.bin), for a run whose controller is a real USB gadget.
//
//   qmx_vm_update_file FOLDER
#include "MockedController.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qmx_vm_update_file FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    UpdBuilder builder = updateFile(false);
    if (! builder.writeTo(folder + "/QMX-T4_UP.upd"))
        return 1;
    for (int i = 0; i < 8; ++i)
    {
        const auto& block = builder.at(i);
        if (! block.enabled || block.data.empty())
            continue;
        std::ofstream out(folder + "/block" + std::to_string(i + 1) + ".bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(block.data.data()), static_cast<std::streamsize>(block.data.size()));
        if (! out)
            return 1;
    }
    return 0;
}
