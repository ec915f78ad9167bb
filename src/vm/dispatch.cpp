// The interpreter loop: the frame of one run and the threaded dispatch over the handlers of
// every opcode, a computed-goto table with one label per line of opcodes.def, so that an
// opcode without a handler cannot compile. The handlers themselves live in one fragment per
// family (vm/ops_*.inc), included into this one function.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "base/utils.h"
#include "files/filereader.h"
#include "values/classify.h"
#include "values/dateparse.h"
#include "values/md5.h"
#include "values/pattern.h"
#include "values/sha1.h"
#include "values/sha256.h"
#include "values/texthelp.h"
#include "vm/ops_scalar.h"
#include "vm/opsupport.h"
#include "vm/vmachine.h"

using namespace ops;

void vmachine::run() {
    // Every program ends in ENDRUN; one without instructions has nothing to dispatch to.
    if (query->bytecode.empty()) error("Internal error: the query has no program");
    nowUTC = nowgm();
    nowLocal = nowlocal();
    startSubqueries();

    // One entry per opcode, in number order: an opcode without a handler label cannot compile.
    static const void* const handlers[] = {
#define OP(num, name, named, jumps) &&op_##name,
#include "query/opcodes.def"
#undef OP
    };
    static_assert(std::size(handlers) == size_t(opCount));

    opcode* const prog = program;
    opcode* op = prog;
    dat* top = stackTop;
    dat* const vars = varBase;
    const dat* const pool = query->dataholder.data();

// Each handler dispatches the next instruction itself: no central loop, no per-step check.
#define DISPATCH() goto* handlers[op->code]
#define NEXT()        \
    do {              \
        ++op;         \
        DISPATCH();   \
    } while (0)
// Jump targets are read as relaxed atomics: endQuery rewrites them while the program runs.
#define TARGET() std::atomic_ref<int32_t>(op->p1).load(std::memory_order_relaxed)
#define JUMP()                \
    do {                      \
        op = prog + TARGET(); \
        DISPATCH();           \
    } while (0)
// A push releases whatever text the slot it reuses still owns.
#define PUSH_SLOT() (release(*++top), top)
#define BUMP(counter) counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed)

    DISPATCH();

// The handlers, one fragment per family of opcodes, each its own file included here. They see
// this frame: `op` the current instruction, `top` the topmost stack value, `vars` the slot of
// variable 0, `pool` the literal pool, `prog` the program; and the macros above. Every handler
// ends by dispatching (NEXT, JUMP), returning (ENDRUN) or throwing: control never falls from
// one handler, or one fragment, into the next. Work too large for a handler goes into a member
// function of the family's state or of the machine, in the family's own source.
#include "vm/ops_scalar.inc"
#include "vm/ops_functions.inc"
#include "vm/ops_sort.inc"
#include "vm/ops_group.inc"
#include "vm/ops_join.inc"
#include "vm/ops_sets.inc"

#undef DISPATCH
#undef NEXT
#undef TARGET
#undef JUMP
#undef PUSH_SLOT
#undef BUMP
}

void vmachine::startMessage(int text) {
    linesRead.store(0, std::memory_order_relaxed);
    switch (text) {
    case 0:
    case 3:
    case 5:
        progress.start(progressTexts[text], &linesRead, nullptr);
        break;
    case 1:
        progress.start(progressTexts[text], &resultRows, nullptr);
        break;
    case 4:
    case 7:
        progress.start(progressTexts[text], &linesRead, &resultRows);
        break;
    case 2:
    case 6:
        progress.say(progressTexts[text], nullptr, nullptr);
        break;
    default:
        break;
    }
}
