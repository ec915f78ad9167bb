// The program: runs one query from the command line, or serves the local web interface.
#include <exception>
#include <iostream>

#include "app/cmdline.h"
#include "app/config.h"
#include "front/query.h"
#include "front/utils.h"
#include "values/classify.h"

namespace {

// Runs the assembled query: rows go to standard output, or are appended to the save path.
void runQuery(const commandLine& cl) {
    querySpecs q(cl.savepath, cl.query);
    q.outputcsv = !cl.json;
    error("Queries cannot be run from the command line yet");
}

// Serves the local web interface until it ends.
[[noreturn]] void runService() {
    error("The local web service is not available yet: give a query to run");
}

} // namespace

int main(int argc, char** argv) {
    loadconfig();
    commandLine cl = parseOptions(argc, argv);
    if (cl.what == commandLine::SHOWHELP) help(argv[0]);
    if (cl.what == commandLine::SHOWVERSION) {
        std::cout << version << '\n';
        return 0;
    }
    initregex();
    try {
        assembleQuery(cl);
        switch (cl.what) {
        case commandLine::SERVICE: runService();
        case commandLine::SHOWHELP: help(argv[0]);
        case commandLine::SHOWVERSION: std::cout << version << '\n'; return 0;
        case commandLine::RUNQUERY: runQuery(cl); return 0;
        }
    } catch (const std::exception&) {
        std::cerr << "Error: " << handle_err(std::current_exception()) << '\n';
        return 1;
    }
    return 0;
}
