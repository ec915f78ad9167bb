// The query route and the info route of the local service, and the page state they keep.
#include "app/webapi.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/directory.h"
#include "app/gate.h"
#include "app/sessions.h"
#include "base/utils.h"
#include "files/aliases.h"
#include "front/scanner.h"
#include "query/labels.h"
#include "query/query.h"
#include "values/escape.h"
#include "vm/runner.h"

using nlohmann::json;

returnData& returnData::tojson() {
    std::string out = "{\"entries\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ',';
        out += entries[i]->tojson().json.str();
    }
    out += "],\"status\":";
    out += std::to_string(status);
    out += ",\"originalQuery\":\"";
    addEscapedJSON(originalQuery, out);
    out += "\",\"clipped\":";
    out += clipped ? "true" : "false";
    out += ",\"message\":\"";
    addEscapedJSON(message, out);
    out += "\",\"note\":\"";
    addEscapedJSON(note, out);
    out += "\"}";
    json.write(out.data(), std::streamsize(out.size()));
    return *this;
}

jsonTooDeep::jsonTooDeep()
    : std::invalid_argument(st("The request's JSON is nested deeper than ", maxJsonDepth, " levels")) {}

json parseRequestJson(const std::string& text) {
    return json::parse(text, [](int depth, json::parse_event_t event, json&) {
        // depth counts the levels around the one that starts: 0 for the outermost.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= maxJsonDepth)
            throw jsonTooDeep();
        return true;
    });
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool endsInCsv(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return end == ".csv";
}

// A text member of the request; anything else reads as "".
std::string textMember(const json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number of the request, accepted only when it is a whole number from lo to hi. A missing
// member reads as 0 unless it is required; a boolean as 0 or 1; any other kind of value as 0.
int64_t wholeMember(const json& body, const char* key, int64_t lo, int64_t hi, bool required) {
    auto refuse = [&] { error(key, " must be a whole number from ", lo, " to ", hi); };
    if (!body.is_object()) {
        if (required) refuse();
        return 0;
    }
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) {
        if (required) refuse();
        if (it != body.end() && it->is_boolean()) return it->get<bool>() ? 1 : 0;
        return 0;
    }
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        if (v > uint64_t(hi)) refuse();
        return int64_t(v);
    }
    if (it->is_number_integer()) {
        int64_t v = it->get<int64_t>();
        if (v < lo || v > hi) refuse();
        return v;
    }
    // A page's numbers are doubles: a whole one is taken as such.
    double v = it->get<double>();
    if (!(v >= double(lo) && v <= double(hi)) || std::trunc(v) != v) refuse();
    return int64_t(v);
}

// A path the page sends: a NUL would cut it short (of a save path's ".csv" end, say), and other
// control characters have no place in a name the page lets the user type.
void refuseControlCharacters(const std::string& path, const char* what) {
    if (std::none_of(path.begin(), path.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; })) return;
    std::string shown;
    addShownText(path, shown);
    error(what, " cannot hold control characters: ", shown);
}

// A save path must end in a file name: without one, the saved file would be a hidden ".csv" in the
// folder, or "-1.csv" and so on.
void refuseNamelessSave(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (endsInCsv(name)) name.resize(name.size() - 4);
    if (!name.empty() && name != "." && name != "..") return;
    std::string shown;
    addShownText(path, shown);
    error("No file name to save to", path.empty() ? "" : ": ", shown);
}

// The request's fields; fails on a body that is not JSON, on a bad number and on a bad save path.
webquery readRequest(const std::string& body, std::string& wholeQuery) {
    json request = parseRequestJson(body);
    webquery w;
    w.savePath = textMember(request, "savePath");
    refuseControlCharacters(w.savePath, "A save path");
    w.qamount = int(wholeMember(request, "qamount", std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(), false));
    w.fileIO = int(wholeMember(request, "fileIO", std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max(), false));
    if ((w.fileIO & F_CSV) != 0) {
        refuseNamelessSave(w.savePath);
        expandHome(w.savePath);
    }
    splitText split = splitQueries(textMember(request, "query"));
    w.wholeQuery = wholeQuery = split.whole;
    w.queries = std::move(split.queries);
    // Session ids are below 2^53, so the page's double holds them exactly.
    w.sessionId = wholeMember(request, "sessionId", 0, (int64_t(1) << 53) - 1, true);
    return w;
}

std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : separator) + s;
    return out;
}

// What a query that gave no result did: its alias command, or nothing at all.
std::string commandNote(const querySpecs& q) {
    const node* root = q.tree.get();
    if (root == nullptr) return "Nothing ran: the query holds only comments";
    if (root->tok1.id != N_ALIASCMD || !root->node1) return {};
    const node& command = *root->node1;
    const std::string word = command.tok2.lower();
    if (word == "add") return "Added alias " + command.tok1.val;
    if (word == "drop") return "Dropped alias " + command.tok1.val;
    return {};
}

// What the queries of one request left behind, for the closing note.
struct outcome {
    std::vector<std::string> commands; // what each query that gave no result did
    std::vector<std::string> saved; // files written in full
    std::string partlySaved;        // the file of a stopped query, which holds only part of its rows
    bool stopped = false;           // a stop ended a query; the queries after it did not run
};

// The note that closes a request, sent to the page and given in the reply: what the queries that
// gave no result did, then how the request ended (stopped, saved, or results cut to `maxclipped`
// rows; 0 when no results are shown, as after a failure). Empty when there is nothing to say.
std::string closingNote(bool saving, const outcome& done, int32_t maxclipped) {
    std::vector<std::string> notes = done.commands;
    if (done.stopped) {
        std::vector<std::string> parts;
        if (!done.saved.empty()) parts.push_back("saved to " + joined(done.saved));
        if (!done.partlySaved.empty()) parts.push_back("partly saved to " + done.partlySaved);
        notes.push_back(parts.empty() ? "Query stopped" : "Query stopped; " + joined(parts));
    } else if (saving && !done.saved.empty()) {
        notes.push_back("Saved to " + joined(done.saved));
    } else if (!saving && maxclipped > 0) {
        notes.push_back(st("Only showing first ", maxclipped, " results"));
    }
    return joined(notes, "; ");
}

} // namespace

splitText splitQueries(const std::string& text) {
    std::vector<size_t> breaks = queryBreaks(text);
    splitText out;
    out.whole = text;
    if (!breaks.empty() && std::all_of(text.begin() + std::ptrdiff_t(breaks.back()) + 1, text.end(), isBlank)) {
        out.whole.erase(breaks.back());
        breaks.pop_back();
    }
    size_t from = 0;
    for (size_t at : breaks) {
        out.queries.push_back(out.whole.substr(from, at - from));
        from = at + 1;
    }
    out.queries.push_back(out.whole.substr(from));
    return out;
}

std::string savePathFor(const std::string& savePath, size_t i, size_t n) {
    bool csv = endsInCsv(savePath);
    if (n == 1) return csv ? savePath : savePath + ".csv";
    std::string stem = csv ? savePath.substr(0, savePath.size() - 4) : savePath;
    return st(stem, '-', i + 1, ".csv");
}

maskedQuery maskPasswords(const std::string& text) {
    // The tokens the parser sees: no comment or quote reads otherwise here than there.
    scannedText scanned = scanText(text);
    const auto& tokens = scanned.tokens;
    struct call {
        int depth;       // parentheses open outside the call
        size_t maskFrom; // where its masked part begins; npos before its first comma
    };
    std::vector<call> calls;
    std::vector<std::pair<size_t, size_t>> masked;
    const size_t end = std::min(scanned.stoppedAt, text.size());
    int depth = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const token& t = tokens[i].tok;
        if (t.quoted && !calls.empty()) {
            // Inside the parentheses of a call, however the call is written: a password whose
            // comma is missing, or that stands first, is a quoted text there all the same.
            masked.emplace_back(tokens[i].begin, tokens[i].end);
        } else if (!t.quoted && i + 1 < tokens.size() && tokens[i + 1].tok.id == SP_LPAREN &&
                   (t.lower() == "encrypt" || t.lower() == "decrypt")) {
            calls.push_back({depth, std::string::npos});
            ++depth;
            ++i;
        } else if (t.id == SP_LPAREN) {
            ++depth;
        } else if (t.id == SP_RPAREN && depth > 0) {
            --depth;
            if (!calls.empty() && calls.back().depth == depth) {
                if (calls.back().maskFrom != std::string::npos) masked.emplace_back(calls.back().maskFrom, tokens[i].begin);
                calls.pop_back();
            }
        } else if (t.id == SP_COMMA && !calls.empty() && calls.back().depth + 1 == depth &&
                   calls.back().maskFrom == std::string::npos) {
            // Everything after the comma, blanks aside: a comment there is no business of the console.
            size_t from = tokens[i].begin + 1;
            while (from < end && isBlank(text[from])) ++from;
            calls.back().maskFrom = from;
        }
    }
    for (const call& open : calls)
        if (open.maskFrom != std::string::npos) masked.emplace_back(open.maskFrom, text.size());
    // What the scanner did not read (after an error, an open quote or comment) is no query text.
    if (end < text.size()) masked.emplace_back(end, text.size());
    std::sort(masked.begin(), masked.end());
    maskedQuery out;
    size_t from = 0;      // the end of the text shown so far
    bool anyMask = false; // the shown text ends in a mask that reaches `from`
    for (auto [a, b] : masked) {
        // A part that overlaps or touches the one masked last joins it under the same "***".
        if (anyMask && a <= from) {
            from = std::max(from, b);
            continue;
        }
        out.shown.append(text, from, a - from);
        out.shown += "***";
        from = b;
        anyMask = true;
    }
    out.shown.append(text, from, std::string::npos);
    // An error message may quote a token of the text: what was masked is kept to be masked there too.
    for (const auto& placed : tokens) {
        bool inside = std::any_of(masked.begin(), masked.end(),
                                  [&](const auto& m) { return placed.begin >= m.first && placed.begin < m.second; });
        if (inside && !placed.tok.val.empty()) out.hidden.push_back(placed.tok.val);
    }
    std::sort(out.hidden.begin(), out.hidden.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    out.hidden.erase(std::unique(out.hidden.begin(), out.hidden.end()), out.hidden.end());
    return out;
}

std::string maskedQuery::masked(const std::string& message) const {
    std::string out;
    for (size_t i = 0; i < message.size();) {
        // Longest first, so a text holding a shorter one goes whole.
        auto found = std::find_if(hidden.begin(), hidden.end(), [&](const std::string& h) { return message.compare(i, h.size(), h) == 0; });
        if (found == hidden.end()) {
            out += message[i++];
        } else {
            out += "***";
            i += found->size();
        }
    }
    return out;
}

routeReply queryRoute(const std::string& body) {
    returnData ret;
    std::string wholeQuery;
    std::string failedNote; // the closing note when a query fails: sent to the page, and given in the error reply
    outcome done;
    int64_t sessionId = 0;
    maskedQuery shown; // the query being run, as the console shows it
    try {
        webquery w = readRequest(body, wholeQuery);
        sessionId = w.sessionId;
        const size_t n = w.queries.size();
        const bool saving = (w.fileIO & F_CSV) != 0;
        try {
            for (w.idx = 0; w.idx < n && !done.stopped; ++w.idx) {
                const std::string& text = w.queries[w.idx];
                shown = maskPasswords(text);
                std::cout << st("webquery ", w.idx, ": ", shown.shown, '\n') << std::flush;
                querySpecs q;
                q.querystring = text;
                q.sessionId = w.sessionId;
                if (saving) {
                    q.outputcsv = true;
                    q.saveRegularOnly = true;
                    q.savepath = savePathFor(w.savePath, w.idx, n);
                }
                std::shared_ptr<singleQueryResult> res = runJsonQuery(q);
                // Only a query that built its machine opened its save file.
                bool wrote = saving && !q.bytecode.empty();
                if (res && res->stopped) {
                    done.stopped = true;
                    if (wrote) done.partlySaved = q.savepath;
                } else if (wrote) {
                    done.saved.push_back(q.savepath);
                }
                if (!res) {
                    if (std::string did = commandNote(q); !did.empty()) done.commands.push_back(did);
                    continue;
                }
                perr("Got result of single query\n");
                ret.entries.push_back(res);
                if (res->clipped != 0) ret.maxclipped = std::max(ret.maxclipped, res->rowlimit);
            }
        } catch (...) {
            // The aliases and files made before the failure are there: the page hears of them. The
            // results are not shown, so none is said to be cut.
            failedNote = closingNote(saving, done, 0);
            if (!failedNote.empty()) sendMessage(sessionId, failedNote);
            throw;
        }
        perr("Got result of all queries\n");
        ret.status = DAT_GOOD;
        ret.originalQuery = w.wholeQuery;
        ret.note = closingNote(saving, done, ret.maxclipped);
        if (!ret.note.empty()) sendMessage(sessionId, ret.note);
        // A stop may come from the console (a signal), where the page may no longer be: what was
        // saved, and what only partly, is said there too.
        if (done.stopped) consoleLine(ret.note);
        perr("Writing http respons\n");
        return {200, ret.tojson().json.str()};
    } catch (const std::exception& e) {
        std::string message = handle_err(std::current_exception());
        // The page gets the message as it is; the console, like the query's line, without passwords.
        consoleLine("Error: ", shown.masked(message));
        returnData failed;
        failed.status = DAT_ERROR;
        failed.message = message;
        failed.note = failedNote;
        failed.originalQuery = wholeQuery;
        return {dynamic_cast<const jsonTooDeep*>(&e) != nullptr ? 400 : 200, failed.tojson().json.str()};
    }
}

namespace {

json state;              // the page state; touched only by the HTTP thread once the service runs
uint16_t socketPort = 0; // added to every getState reply
std::string updateAddress, downloadAddress; // added when set

json errorObject(const std::string& message) { return json{{"error", message}}; }

// Texts the page may hold that are not valid UTF-8 are replaced rather than failing the reply.
std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string getState() {
    json reply = state;
    // Kept by the service, not the page: a state the page posted holds none of them.
    reply["version"] = version;
    reply["notifyUpdate"] = globalSettings.check_update;
    reply["configpath"] = globalSettings.configfile.string();
    reply["wsPort"] = socketPort;
    for (auto [name, address] : {std::pair{"updateUrl", &updateAddress}, std::pair{"downloadUrl", &downloadAddress}}) {
        if (address->empty()) reply.erase(name);
        else reply[name] = *address;
    }
    return dumped(reply);
}

std::string setState(const std::string& body) {
    json posted = parseRequestJson(body);
    if (!posted.is_object()) error("The page state must be a JSON object");
    state = std::move(posted);
    return "{}";
}

std::string fileClick(const std::string& body) {
    json request = parseRequestJson(body);
    if (debugging()) perr(dumped(request) + "\n");
    std::string mode = textMember(request, "mode");
    std::string path = textMember(request, "path");
    refuseControlCharacters(path, "A folder path");
    // The browsers' path fields take "~/" as queries and save paths do.
    expandHome(path);
    std::shared_ptr<directory> listing = filebrowse(path);
    listing->mode = mode;
    json& shown = listing->tojson();
    if (mode == "open") state["openDirList"] = shown;
    else if (mode == "save") state["saveDirList"] = shown;
    return dumped(shown);
}

} // namespace

void initState(uint16_t wsPort, std::string updateUrl, std::string downloadUrl) {
    socketPort = wsPort;
    updateAddress = std::move(updateUrl);
    downloadAddress = std::move(downloadUrl);
    json listing = json::object();
    try {
        listing = filebrowse(std::filesystem::current_path().string())->tojson();
    } catch (const std::exception& e) {
        consoleLine("Warning: the current directory cannot be listed: ", e.what());
    }
    state = json{{"openDirList", listing},
                 {"saveDirList", listing},
                 {"version", version},
                 {"notifyUpdate", globalSettings.check_update},
                 {"configpath", globalSettings.configfile.string()}};
}

routeReply infoRoute(bool post, std::string_view queryString, const std::string& body) {
    std::string action = queryParameter(queryString, "info").value_or("");
    // A GET never changes the state: a page of another site may make a browser send one.
    if (!post && (action == "setState" || action == "fileClick")) return {405, dumped(errorObject(action + " needs a POST"))};
    try {
        if (action == "getState") return {200, getState()};
        if (action == "setState") return {200, setState(body)};
        if (action == "fileClick") return {200, fileClick(body)};
    } catch (const jsonTooDeep& e) {
        consoleLine(e.what());
        return {400, dumped(errorObject(e.what()))};
    } catch (const std::exception& e) {
        consoleLine(e.what());
        return {200, dumped(errorObject(e.what()))};
    }
    return {200, "{}"};
}
