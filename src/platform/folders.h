// The folders the program finds through its environment: the configuration folder, the home
// folder that "~/" stands for, and the temporary folder.
#pragma once

#include <filesystem>
#include <string>

namespace termos {

// The configuration folder: $XDG_CONFIG_HOME/velmarin, else $HOME/.config/velmarin; empty
// when neither variable holds an absolute path.
std::filesystem::path configDir();

// The home folder that replaces "~/" in a file name: $HOME, else empty.
std::string homeDir();

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path tempFolder();

} // namespace termos
