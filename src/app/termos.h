// Everything that differs from one operating system to another: configuration and home
// folders, console echo, memory size and opening the browser.
#pragma once

#include <filesystem>
#include <string>

namespace termos {

// The configuration folder: $XDG_CONFIG_HOME/velmarin, else $HOME/.config/velmarin; empty
// when neither variable is set.
std::filesystem::path configDir();

// The file that holds the saved alias `name`, inside the configuration folder.
std::filesystem::path aliasPath(const std::string& name);

// The home folder that replaces "~/" in a file name: $HOME, else empty.
std::string homeDir();

} // namespace termos
