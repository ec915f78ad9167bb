// The program: runs one query from the command line, or serves the local web interface.
#include <exception>
#include <iostream>
#include <memory>

#include "app/cmdline.h"
#include "app/config.h"
#include "app/service.h"
#include "base/utils.h"
#include "platform/folders.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "query/query.h"
#include "values/classify.h"
#include "vm/output.h"
#include "vm/runner.h"
#include "vm/vmachine.h"

namespace {

// Runs the assembled query: rows go to standard output, or are appended to the save path;
// with -j the result's JSON text goes to standard output, with no line break after it.
void runQuery(const commandLine& cl) {
    // An interrupt, a termination or a hang-up ends the run at once, but between two writes of
    // rows: a file that it was writing ends with a whole row. Caught before the query's threads
    // start, so that none of them takes such a signal itself.
    termos::endSignals catcher([](int sig) { termos::endBySignal(sig); });
    querySpecs q(cl.savepath, cl.query);
    closedPipeEndsProcess = true;
    if (!cl.json) {
        q.outputcsv = true;
        runPlainQuery(q);
        return;
    }
    // No result for the alias commands that add and drop, nor for a text of comments only.
    std::shared_ptr<singleQueryResult> res = runJsonQuery(q);
    if (res) writeOutput(standardOutputFd, res->tojson().json.str(), standardOutput);
}

} // namespace

int main(int argc, char** argv) {
    useConfigFolder(termos::configDir());
    // A pipe or a file gets the text alone: colour codes would end up in the data.
    globalSettings.stdoutTerminal = termos::stdoutIsTerminal();
    globalSettings.stderrTerminal = termos::stderrIsTerminal();
    loadconfig();
    commandLine cl = parseOptions(argc, argv);
    if (cl.what == commandLine::SHOWHELP) help(argv[0]);
    if (cl.what == commandLine::SHOWVERSION) return printOut(version + "\n");
    initregex();
    try {
        assembleQuery(cl);
        switch (cl.what) {
        case commandLine::SERVICE: runServer(); return 0;
        case commandLine::SHOWHELP: help(argv[0]);
        case commandLine::SHOWVERSION: return printOut(version + "\n");
        case commandLine::RUNQUERY: runQuery(cl); return 0;
        }
    } catch (const std::exception&) {
        consoleLine("Error: ", handle_err(std::current_exception()));
        return 1;
    }
    return 0;
}
