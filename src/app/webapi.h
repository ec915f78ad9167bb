// The two API routes of the local service, apart from the network: the query route, which runs
// the queries the page sends and answers with their results, and the info route, which keeps
// the page's state and lists directories for its file browser.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vm/output.h"

// The reply of the query route.
struct returnData {
    std::stringstream json;                                  // receives the reply's JSON text
    std::vector<std::shared_ptr<singleQueryResult>> entries; // one per query that gave a result, in order
    int status = 0;                                          // DAT_GOOD or DAT_ERROR
    int32_t maxclipped = 0;                                  // largest row limit among results that were cut; 0 for none
    bool clipped = false;                                    // always false
    std::string originalQuery;                               // the query text, its final ";" removed
    std::string message;                                     // the error text; empty on success
    std::string note;                                        // the closing note also sent to the page; empty for none

    // Appends {"entries":[...],"status":..,"originalQuery":..,"clipped":..,"message":..,"note":..}
    // to `json`.
    returnData& tojson();
};

// Reply status of the query route.
enum : int { DAT_ERROR = 1, DAT_GOOD = 2 };
// File output bit of the request's fileIO: save each result as a CSV file.
constexpr int F_CSV = 32;

// The request of the query route.
struct webquery {
    std::vector<std::string> queries; // the pieces of the text, in order
    size_t idx = 0;                   // the piece being run
    std::string wholeQuery;           // the text without its final ";"
    std::string savePath;             // where results are saved
    int qamount = 0;                  // read and not used
    int fileIO = 0;                   // F_CSV: save the results
    int64_t sessionId = 0;            // the page's session; 0 for none
};

// A route's reply: an HTTP status and the JSON body.
struct routeReply {
    int status = 200;
    std::string body;
};

// The deepest nesting of arrays and objects that a request's JSON may hold: far more than the
// page's state needs, and little enough that no reply written from it can exhaust a stack.
constexpr int maxJsonDepth = 64;

// Parses a request's JSON; fails on text that is no JSON, and with jsonTooDeep on JSON nested
// deeper than maxJsonDepth, found while parsing (the parse itself holds no stack per level).
struct jsonTooDeep : std::invalid_argument {
    jsonTooDeep();
};
nlohmann::json parseRequestJson(const std::string& text);

// Runs the queries of one request body and answers with the reply JSON (status 400 for JSON
// nested too deep, else 200). Sends the page of the request's session a closing note: the
// aliases added or dropped, a query of comments only, the files saved, the row limit of results
// that were cut, or that a query was stopped. The reply carries the same note: the page may have
// sent another request since, and only the reply tells which request a note belongs to. Never
// fails: every failure is the reply's message.
routeReply queryRoute(const std::string& body);

// The query text without a final ";" that only white space follows, and that text split into
// its queries at each ";" between tokens (never one inside quotes or a comment).
struct splitText {
    std::string whole;
    std::vector<std::string> queries;
};
splitText splitQueries(const std::string& text);

// Where query i of n saves its result: savePath itself for one query (".csv" added when it has
// no such end, in any case), else savePath without that end, "-", i + 1 and ".csv".
std::string savePathFor(const std::string& savePath, size_t i, size_t n);

// A query's text as the console shows it: within the parentheses of each encrypt and decrypt
// call, everything after its first argument and every quoted text is shown as "***", so a
// password written in a query never reaches the console, also from a call that does not parse.
struct maskedQuery {
    std::string shown;               // the masked text
    std::vector<std::string> hidden; // the tokens masked, longest first, each once
    // The message (an error of the query, say) with every hidden token in it shown as "***".
    std::string masked(const std::string& message) const;
};
maskedQuery maskPasswords(const std::string& text);

// Sets the page state as the service starts: the listing of the current directory for both file
// browsers, the version, the update flag and the configuration file. `wsPort` is added to every
// getState reply, which the page needs to open its channel, and so are the addresses of the
// update check and of the download page when they are set (`updateUrl`, `downloadUrl`).
void initState(uint16_t wsPort, std::string updateUrl = {}, std::string downloadUrl = {});
// Answers the info route for the action named by the query string's `info` parameter: 405 for
// an action that would change the state on a GET, 400 for JSON nested too deep.
routeReply infoRoute(bool post, std::string_view queryString, const std::string& body);
