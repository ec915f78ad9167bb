// The local service: started when the program gets no query, it serves the embedded page over
// HTTP, runs the queries the page sends, and keeps a WebSocket channel to each open page, until
// no page has been open for a while.
#pragma once

#include <cstdint>
#include <string>

// Settings that only the service reads, from the environment (tests use them to run services
// side by side, quickly, and without a browser):
//   VELMARIN_HTTP_PORT, VELMARIN_WS_PORT  the ports (8060, 8061); 0 takes any free port
//   VELMARIN_IDLE_CHECKS                  one-second checks without a page before the service ends (180)
//   VELMARIN_PASSWORD_WAIT_MS             how long a query waits for the page's password (60000)
//   VELMARIN_NO_BROWSER                   when set and not empty, the page is not opened in a browser
//   VELMARIN_UPDATE_URL                   where the page asks for the newest version (empty: it never asks)
//   VELMARIN_DOWNLOAD_URL                 where its "New version available" notice links to
struct serviceSettings {
    uint16_t httpPort = 8060;
    uint16_t wsPort = 8061;
    int idleChecks = 180;
    int64_t passwordWaitMs = 60000;
    bool openBrowser = true;
    std::string updateUrl;   // an http or https address, or empty
    std::string downloadUrl; // likewise
};


// The settings from the environment; fails naming the variable when a value cannot be used.
serviceSettings serviceSettingsFromEnvironment();

// Turns table output off and serves with the settings from the environment until the service
// ends; a service that an ending signal stopped then ends the process by that signal. Fails when
// a port cannot be used.
void runServer();

// Takes both ports first, then sets up the page state, prints where the page is ("Go to ... to
// use graphic interface", the address of this run's page carrying its token, and the WebSocket
// port), runs the two servers on threads of their own, opens the page, and returns once no page
// has been open for idleChecks seconds (never, with exit_automatically off), or an interrupt,
// termination or hang-up signal came, and every request has ended: 0, or the signal's number.
// A second signal ends the process at once. The file that led the browser to the page is gone
// either way.
int serve(const serviceSettings& settings);
