#include "file_bytes.h"

#include <cstdio>

#include "config/atomic_file.h"

bool tool_write_file(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        error = "cannot create " + part;
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(part.c_str());
        error = "cannot write " + part;
        return false;
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        error = "cannot rename " + part + " to " + path;
        return false;
    }
    return true;
}

bool tool_read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    std::string bytes;
    if (!file_read_all(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}
