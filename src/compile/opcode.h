// One instruction of the virtual machine: an operation code and three operands.
#pragma once

#include <cstdint>

struct opcode {
    int32_t code; // operation code
    int32_t p1;   // operands; their meaning depends on the operation
    int32_t p2;
    int32_t p3;
};
