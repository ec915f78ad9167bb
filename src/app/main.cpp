// The program: runs one query from the command line, or serves the local web interface.
#include <cstring>
#include <iostream>

#include "front/utils.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "version") == 0) {
        std::cout << "Version " << version << '\n';
        return 0;
    }
    std::cerr << "Error: queries cannot be run from the command line yet\n";
    return 1;
}
