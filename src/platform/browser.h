// Opening an address in the user's browser, openly or through a private file when the address
// carries a secret.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace termos {

// Opens `url` in the user's default browser (xdg-open) without waiting for it and without a
// shell: the address is one argument. A missing opener or a failure to start it is ignored.
void openBrowser(const std::string& url);

// Writes a page that sends the browser on to `url` into a file only this user may read (mode
// 0600, in $XDG_RUNTIME_DIR, else in a new folder of mode 0700 in the temporary folder), so an
// address that carries a secret appears in no process's argument list, and opens that file
// with openBrowser. Returns the file (and the folder it made) to remove once the address is no
// longer needed; empty when nothing could be written, and then nothing is opened.
std::vector<std::filesystem::path> openBrowserPrivately(const std::string& url);

} // namespace termos
