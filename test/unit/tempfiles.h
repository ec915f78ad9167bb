// A temporary folder for tests that read or write files, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class tempDir {
public:
    tempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmarin-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~tempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;

    // Writes `content` byte for byte into `name` inside the folder; returns the full path.
    std::string write(const std::string& name, const std::string& content) const {
        std::string file = (path / name).string();
        std::ofstream out(file, std::ios::binary);
        out << content;
        return file;
    }

    std::filesystem::path path;
};
