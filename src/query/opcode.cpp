// Names of the operations for listings and traces, and the listing form of one instruction.
#include "query/opcode.h"

#include <boost/format.hpp>

const flatmap<int, std::string> opMap = [] {
    flatmap<int, std::string> m;
    m.reserve(opCount);
#define OP(num, name, named, jumps) \
    if (named) m.emplace(num, #name);
#include "query/opcodes.def"
#undef OP
    return m;
}();

std::string opcode::print() const {
    return (boost::format("code: %-18s  [%-2d  %-2d  %-2d]") % nameOf(opMap, code) % p1 % p2 % p3).str();
}
