// The command line of the built program for a test that starts it as a process: the program
// and its arguments, and the environment with the configuration and home folders inside the
// test's own folder (XDG_CONFIG_HOME is FOLDER/cfg, HOME is FOLDER).
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

extern char** environ;

// Whether the tests, and so the program they start, run under a sanitizer: its runtime reserves far
// more address space than any limit a test could set, and makes the program many times slower.
inline bool underSanitizer() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libasan") != std::string::npos || line.find("libtsan") != std::string::npos) return true;
    return false;
}

class programExec {
public:
    // `binary`: the program to run, the built one unless a copy is named.
    programExec(const std::vector<std::string>& args, const std::filesystem::path& folder,
                const std::string& binary = VELMARIN_BINARY) {
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "HOME=", 5) != 0)
                env.emplace_back(*e);
        }
        env.push_back("XDG_CONFIG_HOME=" + (folder / "cfg").string());
        env.push_back("HOME=" + folder.string());
        argvText.push_back(binary);
        argvText.insert(argvText.end(), args.begin(), args.end());
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    programExec(const programExec&) = delete;
    programExec& operator=(const programExec&) = delete;

    // In the child: replaces the process with the program; returns only when that failed.
    void exec() { execve(argv[0], argv.data(), envp.data()); }

private:
    std::vector<std::string> env, argvText;
    std::vector<char*> argv, envp;
};
